#pragma once

#include "Platform/Accessibility.h"

#include <QPoint>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Linux {

enum class AtSpiServed : int;

// The accessibility interface on the AT-SPI bus (libatspi for live calls, bulk D-Bus fetches for
// snapshots). Constructible on its own; never offers this process's own elements.
class AtSpiAccessibility final : public Accessibility {
public:
    AtSpiAccessibility();
    ~AtSpiAccessibility() override;
    AtSpiAccessibility(const AtSpiAccessibility&) = delete;
    AtSpiAccessibility& operator=(const AtSpiAccessibility&) = delete;

    // The accessibility bus answered.
    bool available() const;

    bool trusted() override;
    bool sessionBusLost() override;
    AXUIElementRef application(std::int32_t pid) override;
    AXUIElementRef systemWide() override;
    std::optional<AXValue> copy(const AXUIElementRef& element, const QString& attribute) override;
    bool set(const AXUIElementRef& element, const QString& attribute, const AXValue& value) override;
    std::optional<bool> settable(const AXUIElementRef& element, const QString& attribute) override;
    ActionOutcome perform(const AXUIElementRef& element, const QString& action) override;
    AXUIElementRef elementAt(const AXUIElementRef& root, float x, float y) override;
    void setTimeout(const AXUIElementRef& element, double seconds) override;
    std::unique_ptr<AXObservation> observe(std::int32_t pid, const AXUIElementRef& application,
                                           const std::vector<QString>& notifications,
                                           std::function<void()> changed) override;
    using Platform::Accessibility::beginSnapshot;
    std::unique_ptr<SnapshotScope> beginSnapshot(const AXUIElementRef& window, bool browser) override;
    bool answering(const AXUIElementRef& element) override;

    // The process that serves `element`; nullopt when it cannot be told.
    std::optional<std::int32_t> processOf(const AXUIElementRef& element);
    // The processes of the applications on the accessibility bus, this process left out.
    std::vector<std::int32_t> applicationProcesses();
    // How the last snapshot's tree was served (kept, refreshed or fetched whole); nullopt when it failed.
    std::optional<AtSpiServed> lastSnapshotServed() const;
    // Forgets the trees kept between snapshots: the next snapshot of each window fetches it whole.
    void forgetKeptTrees();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Platform::Linux
