#pragma once

// One application's accessibility tree fetched in bulk over D-Bus: the application's Cache.GetItems in one
// call, then children lists, extents and attributes for many elements at once, all in flight together.

#include "Platform/Linux/AtSpiChannel.h"
#include "Platform/Linux/AtSpiItem.h"

#include <QByteArray>
#include <QHash>
#include <QPoint>
#include <QSet>

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace Platform::Linux {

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
        // Whether to ask each recorded element for its accessible id, and for its object attributes
        // whatever its role (GTK gives the attributes a placeholder or a DOM id comes from to text inputs
        // only, Chromium its own windows' elements too).
        bool identifiers = true;
        bool everyAttribute = true;
        // A browser's window: outside its pages the walk reads role and children alone.
        bool pagesOnly = false;

        // Whether a fetch within these limits reads what one within `other` does.
        bool sameReads(const Limits& other) const {
            return maxNodes == other.maxNodes && maxDepth == other.maxDepth && maxChildren == other.maxChildren &&
                   identifiers == other.identifiers && everyAttribute == other.everyAttribute &&
                   pagesOnly == other.pagesOnly;
        }
    };

    // How a fetch ended: with every answer; failed (a refresh of a tree without the window); without the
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
    // The frame the window listing gives the top-level element `path`, looked up once by `list` and kept
    // with the fetch: a kept fetch serves a window only while its extents and its title stay the same.
    std::optional<QRect> listedFrame(const QByteArray& path, const std::function<std::optional<QRect>()>& list) const;
    const AtSpiItem* find(const QByteArray& path) const;
    // The steps from the application root down to `path`; nullptr when the path is outside the fetch.
    AtSpiAncestry ancestry(const QByteArray& path) const;
    // Whether the fetch took what it holds of `path` from the application's announcement that it put the
    // element on the bus, and holds it among `parent`'s children: heard again as an event, that
    // announcement tells nothing the fetch lacks.
    bool tookAnnounced(const QByteArray& path, const QByteArray& parent) const;
    std::size_t size() const { return items_.size(); }

private:
    QByteArray bus_;
    QHash<QByteArray, AtSpiItem> items_;
    QSet<QByteArray> announced_;
    // Filled as the walk asks; a kept tree may serve walks on several threads.
    mutable std::mutex ancestriesLock_;
    mutable QHash<QByteArray, AtSpiAncestry> ancestries_;
    mutable QHash<QByteArray, std::optional<QRect>> listedFrames_;
};

}  // namespace Platform::Linux

