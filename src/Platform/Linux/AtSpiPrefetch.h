#pragma once

// One application's accessibility tree fetched in bulk over D-Bus: the application's Cache.GetItems in one
// call, then children lists, extents and attributes for many elements at once, all in flight together.

#include "Platform/Linux/AtSpiGlib.h"

#include <dbus/dbus.h>

#include <QByteArray>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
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
    // Held over from an earlier fetch while an event says it changed: role, states and properties are
    // asked again.
    bool stale = false;

    bool childrenKnown = false;
    std::vector<QByteArray> children;

    // Fetched for the elements the walk records. Object attributes are fetched only for text inputs and
    // web content, the only places a placeholder or a DOM id appears.
    bool extras = false;
    bool idKnown = false;
    std::optional<QRect> extents;
    QHash<QString, QString> attributes;
    QString accessibleId;
    std::optional<QString> url;
};

std::uint32_t interfaceBit(const char* name);
std::uint32_t interfaceBits(const std::vector<QString>& names);
std::uint64_t stateBits(std::uint32_t low, std::uint32_t high);
// Screen extents as a frame, or nothing for the placeholder GTK 3 gives hidden widgets.
std::optional<QRect> frameFromExtents(int x, int y, int width, int height, QPoint offset);
// x, y, width and height of a GetExtents reply as the application gave them (GTK's placeholders included,
// which a QRect cannot hold), or none when the reply is not one.
std::optional<std::array<int, 4>> extentsReplied(DBusMessage* reply);

// The accessibility bus's address; empty when none is reachable.
QByteArray accessibilityBusAddress();
// Opens a connection to the accessibility bus at `address`; nullptr when it cannot.
GRef<GDBusConnection> connectAccessibilityBus(const QByteArray& address);

// A private libdbus connection for the bulk fetches of one application: straight to the application's own
// socket where it offers one (no message bus in between), else to the accessibility bus.
class AtSpiChannel {
public:
    // `bus` answers the question for the application's socket; `busAddress` is the accessibility bus.
    static std::unique_ptr<AtSpiChannel> open(GDBusConnection* bus, const QByteArray& busAddress,
                                              const QByteArray& name);
    ~AtSpiChannel();
    AtSpiChannel(const AtSpiChannel&) = delete;
    AtSpiChannel& operator=(const AtSpiChannel&) = delete;

    bool connected() const;
    // Whether the application answers a call within `timeoutMs`.
    bool answers(int timeoutMs);

private:
    friend class AtSpiPrefetch;
    AtSpiChannel() = default;
    DBusConnection* connection_ = nullptr;
    QByteArray destination_;  // empty on the application's own socket
    std::mutex lock;
};

// What an application's events said changed since a fetch of its tree.
struct AtSpiChanges {
    // Role, states, name, description or attributes of these elements.
    QSet<QByteArray> elements;
    // The children lists of these elements.
    QSet<QByteArray> children;
    // Everything at and below these elements (a list's rows after its model changed).
    QSet<QByteArray> subtrees;
    // Elements the application's cache gained: fetched as its listed elements are.
    QSet<QByteArray> listed;
    // Elements the application's cache lost: their parents' children lists are fetched again.
    QSet<QByteArray> removed;
    // The focus moved. The element that held it may lose it without an event of its own (GTK 3 when a
    // menu takes the focus).
    bool focus = false;

    bool empty() const {
        return elements.isEmpty() && children.isEmpty() && subtrees.isEmpty() && listed.isEmpty() &&
               removed.isEmpty() && !focus;
    }
};

// Every item the application's Cache.GetItems reports, by object path; nullopt when the call fails.
std::optional<QHash<QByteArray, AtSpiItem>> fetchItems(GDBusConnection* bus, const QByteArray& name,
                                                                    int timeoutMs);

class AtSpiPrefetch {
public:
    struct Limits {
        // For the whole fetch, every call of it together.
        int timeoutMs = 3000;
        // The walk's own limits: nothing beyond what it visits is fetched.
        int maxNodes = 650;
        int maxDepth = 36;
        int maxChildren = 650;
        // Whether to ask each recorded element for its accessible id.
        bool identifiers = true;
    };

    // How a fetch ended: with every answer; failed (no cache, or the window is not in it); without the
    // answers it waited for until its timeout; or stopped by `stop`.
    enum class Ending { answered, failed, unanswered, stopped };

    // Fetches `window`'s tree from the application `name`. `offset` is added to every extent (GTK 4
    // reports them relative to the window, and asking it for screen coordinates only earns a warning).
    // Gives up when `stop` is requested. nullptr unless the fetch was `answered`; `ending` says why.
    static std::unique_ptr<AtSpiPrefetch> fetch(AtSpiChannel& channel, const QByteArray& name,
                                                const QByteArray& window, QPoint offset, bool windowCoordinates,
                                                const Limits& limits, const std::stop_token& stop,
                                                Ending* ending = nullptr);
    // `previous` brought up to date: what `changes` names is fetched again, everything else is kept but the
    // frames and attributes, which any change can move and are always fetched again.
    static std::unique_ptr<AtSpiPrefetch> refresh(AtSpiChannel& channel, const AtSpiPrefetch& previous,
                                                  const AtSpiChanges& changes, const QByteArray& window,
                                                  QPoint offset, bool windowCoordinates, const Limits& limits,
                                                  const std::stop_token& stop, Ending* ending = nullptr);

    const QByteArray& bus() const { return bus_; }
    const AtSpiItem* find(const QByteArray& path) const;
    // The steps from the application root down to `path`; nullptr when the path is outside the fetch.
    AtSpiAncestry ancestry(const QByteArray& path) const;
    std::size_t size() const { return items_.size(); }

private:
    QByteArray bus_;
    QHash<QByteArray, AtSpiItem> items_;
    // Filled as the walk asks; a kept tree may serve walks on several threads.
    mutable std::mutex ancestriesLock_;
    mutable QHash<QByteArray, AtSpiAncestry> ancestries_;
};

}  // namespace Platform::Linux
