#pragma once

// What a bulk fetch holds of one accessible object, and the readers of the replies it is built from.

#include <dbus/dbus.h>

#include <QByteArray>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Linux {

// A way back to an element from its application's root: each step is a child's object path and its
// index among its parent's children (-1 when unknown).
struct AtSpiStep {
    QByteArray path;
    int index = -1;
};
using AtSpiAncestry = std::shared_ptr<const std::vector<AtSpiStep>>;

enum AtSpiInterface : std::uint32_t {
    InterfaceAction = 1u << 0,
    InterfaceComponent = 1u << 1,
    InterfaceText = 1u << 2,
    InterfaceEditableText = 1u << 3,
    InterfaceDocument = 1u << 4,
};

struct AtSpiItem {
    QByteArray path;
    QByteArray parent;
    int index = -1;
    int childCount = -1;
    int role = 0;
    std::uint64_t states = 0;
    std::uint32_t interfaces = 0;
    QString name;
    QString description;
    // Reported by Cache.GetItems (not fetched one by one).
    bool listed = false;
    // `interfaces` came with the item (Cache.GetItems gives them, the calls one by one do not).
    bool interfacesKnown = false;
    // Held over from an earlier fetch while an event says it changed: role, states and properties are
    // asked again.
    bool stale = false;

    bool childrenKnown = false;
    std::vector<QByteArray> children;

    // Fetched for the elements the walk records. In GTK object attributes are fetched only for text inputs
    // and web content, the only places a placeholder or a DOM id appears there.
    bool extras = false;
    bool idKnown = false;
    std::optional<QRect> extents;
    QHash<QString, QString> attributes;
    QString accessibleId;
    std::optional<QString> url;

    // The whole text of its text interface (none without one), for the elements whose text the walk reads.
    // Unlike the other extras it is kept from one fetch to the next until an event names the element.
    bool textKnown = false;
    std::optional<QString> text;
};

std::uint32_t interfaceBit(const char* name);
std::uint32_t interfaceBits(const std::vector<QString>& names);
std::uint64_t stateBits(std::uint32_t low, std::uint32_t high);
// Screen extents as a frame, or nothing for the placeholder GTK 3 gives hidden widgets.
std::optional<QRect> frameFromExtents(int x, int y, int width, int height, QPoint offset);
// x, y, width and height of a GetExtents reply as the application gave them (GTK's placeholders included,
// which a QRect cannot hold), or none when the reply is not one.
std::optional<std::array<int, 4>> extentsReplied(DBusMessage* reply);

}  // namespace Platform::Linux
