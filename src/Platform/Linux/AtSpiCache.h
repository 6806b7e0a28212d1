#pragma once

// The fetched tree of each application's window, kept between snapshots. Before a snapshot the
// application's events since the last fetch are heard in full (a call to it over the event connection
// returns after them); a tree they name no change in is used as it is, one they name changes in is
// fetched again where they say, and anything else (a window event, an event of unknown kind, another
// window, a moved window, a lost connection, a new registry, a tree not looked at for a long time) costs
// the whole tree.

#include "Platform/Linux/AtSpiEvents.h"
#include "Platform/Linux/AtSpiNameWatch.h"
#include "Platform/Linux/AtSpiPrefetch.h"

#include <QByteArray>
#include <QPoint>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace Platform::Linux {

// How a snapshot's tree was served: fetched whole, refreshed where events named changes, or reused as kept.
enum class AtSpiServed : int { fetched, refreshed, reused };

// Adds what `event` says changed to `changes`; false when the event puts the whole tree in doubt.
bool noteEvent(const AtSpiEvent& event, AtSpiChanges& changes);

class AtSpiCache {
public:
    // `window`'s tree from the application `name` for a snapshot, as AtSpiPrefetch::fetch gives it.
    // `busAddress` is the accessibility bus the application is on.
    std::shared_ptr<const AtSpiPrefetch> fetch(AtSpiChannel& channel, const QByteArray& busAddress,
                                               const QByteArray& name, const QByteArray& window, QPoint offset,
                                               bool windowCoordinates, const AtSpiPrefetch::Limits& limits,
                                               const std::stop_token& stop, AtSpiPrefetch::Ending* ending);
    // Forgets every tree, so the next snapshot of each window fetches it whole.
    void clear();

    // How the last tree it gave was served.
    std::optional<AtSpiServed> lastServed() const;

private:
    struct Entry {
        QByteArray window;
        QPoint offset;
        bool windowCoordinates = false;
        AtSpiPrefetch::Limits limits;
        std::optional<QRect> windowExtents;
        std::shared_ptr<const AtSpiPrefetch> tree;
        AtSpiChanges changes;
        bool doubtful = false;
        std::chrono::steady_clock::time_point heardUntil;
    };

    bool connect(const QByteArray& busAddress);

    mutable std::mutex lock_;
    std::unique_ptr<AtSpiNameWatch> registry_;
    std::uint64_t registryChanges_ = 0;
    std::unique_ptr<AtSpiEvents> events_;
    std::map<QByteArray, Entry> entries_;
    std::optional<AtSpiServed> lastServed_;
};

}  // namespace Platform::Linux
