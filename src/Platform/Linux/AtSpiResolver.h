#pragma once

// Finding libatspi objects: an element's object again from its application's root, the application of a
// process, and the per-application facts (process, toolkit) worth keeping. Callers hold the libatspi lock.

#include "Platform/Linux/AtSpiElement.h"

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Platform::Linux {

struct AtSpiToolkit {
    bool gtk = false;
    bool gtk4 = false;
};

class AtSpiResolver {
public:
    // The most children any walk looks at below one element.
    static constexpr int maxChildren = 650;
    static const QByteArray rootPath;

    // An element for a libatspi object, taking over its reference; null when it names no application.
    std::shared_ptr<AtSpiElement> wrap(AtspiAccessible* accessible, AtSpiAncestry steps = nullptr);
    // The first application on the desktop that `matches` accepts.
    GRef<AtspiAccessible> findApplication(const std::function<bool(AtspiAccessible*)>& matches);
    // The libatspi object of an element; null when it cannot be found (it is gone). An object libatspi
    // already holds for the element's path is used as it is; else the element is found from its nearest
    // ancestor libatspi holds, one call per level below it, never from the desktop down. libatspi keeps the
    // objects it hands out by path until the application says they are gone, so what is found once serves
    // every later snapshot's elements.
    AtspiAccessible* resolve(const AtSpiElement& element);

    // The process serving `bus`, asked of `any` of its objects the first time.
    std::optional<std::int32_t> pidOf(const QByteArray& bus, AtspiAccessible* any);
    // The process serving `bus` if it is already known.
    std::optional<std::int32_t> knownPid(const QByteArray& bus) const;
    AtSpiToolkit toolkitOf(const QByteArray& bus);
    bool isGtk4(const QByteArray& bus) { return toolkitOf(bus).gtk4; }

    // The steps from the application's root down to `path` among fetched items; nullptr when they break off.
    static AtSpiAncestry ancestryIn(const QHash<QByteArray, AtSpiItem>& items, const QByteArray& path);

private:
    // The application's root, found on the desktop the first time.
    GRef<AtspiAccessible> applicationRoot(const QByteArray& bus);
    GRef<AtspiAccessible> childWithPath(AtspiAccessible* parent, const AtSpiStep& step);

    std::map<QByteArray, GRef<AtspiAccessible>> roots_;
    std::map<QByteArray, std::int32_t> pids_;
    std::map<QByteArray, AtSpiToolkit> toolkits_;
};

}  // namespace Platform::Linux
