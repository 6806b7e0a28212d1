#include "Platform/Linux/AtSpiCache.h"

#include <atspi/atspi.h>

#include <algorithm>

namespace Platform::Linux {

namespace {

bool oneOf(const QByteArray& member, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&member](const char* name) { return member == name; });
}

// Beyond this many applications heard the event connection starts afresh rather than keep their rules.
constexpr std::size_t maxWatched = 64;
// Events wait on the bus while no snapshot reads them, and a bus may drop what it cannot hold: a tree
// not brought up to date for this long is fetched whole.
constexpr std::chrono::seconds maxUnheard{60};

}  // namespace

bool noteEvent(const AtSpiEvent& event, AtSpiChanges& changes) {
    if (event.interface == "org.a11y.atspi.Event.Object") {
        const QByteArray& member = event.member;
        if (member == "ChildrenChanged") {
            changes.children.insert(event.path);
            return true;
        }
        // A move to another parent leaves the old and the new parent's lists in doubt.
        if (member == "PropertyChange") {
            if (event.detail == "accessible-parent") return false;
            changes.elements.insert(event.path);
            return true;
        }
        if (member == "StateChanged" && event.detail == "focused") changes.focus = true;
        if (member == "ActiveDescendantChanged") changes.focus = true;
        if (oneOf(member, {"StateChanged", "BoundsChanged", "TextChanged", "AttributesChanged",
                           "TextAttributesChanged", "TextCaretMoved", "TextSelectionChanged", "LinkSelected",
                           "Announcement"})) {
            changes.elements.insert(event.path);
            return true;
        }
        // A list's model or selection changed: its rows may now show other data without events of their own.
        if (oneOf(member, {"VisibleDataChanged", "ModelChanged", "RowInserted", "RowDeleted", "RowReordered",
                           "ColumnInserted", "ColumnDeleted", "ColumnReordered", "SelectionChanged",
                           "ActiveDescendantChanged"})) {
            changes.subtrees.insert(event.path);
            return true;
        }
        return false;
    }
    if (event.interface == "org.a11y.atspi.Event.Focus") {
        changes.focus = true;
        changes.elements.insert(event.path);
        return true;
    }
    // The application's cache gained an element (GTK makes them as they are first asked for or shown) or
    // lost one.
    if (event.interface == "org.a11y.atspi.Cache") {
        if (event.member == "AddAccessible" && !event.parent.isEmpty()) {
            changes.listed.insert(event.path);
            changes.elements.insert(event.path);
            changes.children.insert(event.parent);
            return true;
        }
        if (event.member == "RemoveAccessible") {
            changes.removed.insert(event.path);
            return true;
        }
        return false;
    }
    // Pointer and key events change no element.
    if (event.interface == "org.a11y.atspi.Event.Mouse" || event.interface == "org.a11y.atspi.Event.Keyboard")
        return true;
    // Windows, documents, anything else.
    return false;
}

bool AtSpiCache::connect(const QByteArray& busAddress) {
    // The events are registered with the registry: one that took its place knows of no listener, and
    // toolkits send only the events someone listens for.
    const bool sameRegistry = registry_ && registry_->changes() == registryChanges_;
    if (events_ && events_->address() == busAddress && events_->connected() && events_->watched() < maxWatched &&
        sameRegistry)
        return true;
    // Whatever was heard on an earlier connection cannot vouch for the trees any more.
    entries_.clear();
    events_.reset();
    registry_ = AtSpiNameWatch::open(busAddress, "org.a11y.atspi.Registry");
    if (!registry_) return false;
    registryChanges_ = registry_->changes();
    events_ = AtSpiEvents::open(busAddress);
    return events_ != nullptr;
}

void AtSpiCache::clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
}

std::optional<AtSpiServed> AtSpiCache::lastServed() const {
    std::lock_guard guard(lock_);
    return lastServed_;
}

std::shared_ptr<const AtSpiPrefetch> AtSpiCache::fetch(AtSpiChannel& channel, const QByteArray& busAddress,
                                                       const QByteArray& name, const QByteArray& window,
                                                       QPoint offset, bool windowCoordinates,
                                                       const AtSpiPrefetch::Limits& limits,
                                                       const std::stop_token& stop, AtSpiPrefetch::Ending* ending) {
    std::lock_guard guard(lock_);
    lastServed_.reset();
    const auto fetchWhole = [&](const AtSpiPrefetch::Limits& within) {
        std::shared_ptr<const AtSpiPrefetch> tree =
            AtSpiPrefetch::fetch(channel, name, window, offset, windowCoordinates, within, stop, ending);
        if (tree) lastServed_ = AtSpiServed::fetched;
        return tree;
    };
    // Without the events nothing can be vouched for: every snapshot fetches.
    if (!connect(busAddress) || !events_->watch(name)) {
        entries_.clear();
        return fetchWhole(limits);
    }

    const auto deadline = AtSpiEvents::Clock::now() + std::chrono::milliseconds(limits.timeoutMs);
    const std::uint32_t coordinates = windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    std::optional<QRect> extents;
    const AtSpiEvents::Sync sync =
        events_->sync(name, window, coordinates, deadline, stop, extents, [this](const AtSpiEvent& event) {
            const auto entry = entries_.find(event.sender);
            if (entry == entries_.end() || entry->second.doubtful) return;
            // The fetch itself had the element put on the bus (GTK 4 makes them as they are first asked for).
            if (event.interface == "org.a11y.atspi.Cache" && event.member == "AddAccessible" && entry->second.tree &&
                entry->second.tree->tookAnnounced(event.path, event.parent))
                return;
            if (!noteEvent(event, entry->second.changes)) entry->second.doubtful = true;
        });
    if (sync != AtSpiEvents::Sync::answered) {
        entries_.erase(name);
        if (ending) *ending = sync == AtSpiEvents::Sync::stopped ? AtSpiPrefetch::Ending::stopped
                                                                 : AtSpiPrefetch::Ending::unanswered;
        return nullptr;
    }
    // Events may have been lost with the connection.
    if (!events_->connected()) {
        entries_.clear();
        events_.reset();
        return fetchWhole(limits);
    }

    AtSpiPrefetch::Limits rest = limits;
    rest.timeoutMs = std::max<int>(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           deadline - AtSpiEvents::Clock::now())
                                                           .count()));
    const auto kept = entries_.find(name);
    const bool same = kept != entries_.end() && !kept->second.doubtful && kept->second.tree &&
                      kept->second.window == window && kept->second.offset == offset &&
                      kept->second.windowCoordinates == windowCoordinates &&
                      kept->second.limits.sameReads(limits) &&
                      extents && kept->second.windowExtents == extents &&
                      std::chrono::steady_clock::now() - kept->second.heardUntil < maxUnheard;
    std::shared_ptr<const AtSpiPrefetch> tree;
    AtSpiServed served = AtSpiServed::fetched;
    if (same && kept->second.changes.empty()) {
        tree = kept->second.tree;
        served = AtSpiServed::reused;
        if (ending) *ending = AtSpiPrefetch::Ending::answered;
    } else if (same) {
        tree = AtSpiPrefetch::refresh(channel, *kept->second.tree, kept->second.changes, window, offset,
                                      windowCoordinates, rest, stop, ending);
        served = AtSpiServed::refreshed;
    } else {
        tree = fetchWhole(rest);
    }
    if (!tree) {
        entries_.erase(name);
        lastServed_.reset();
        return nullptr;
    }
    Entry& entry = entries_[name];
    entry = Entry{window, offset, windowCoordinates, limits, extents, tree, {}, false, std::chrono::steady_clock::now()};
    lastServed_ = served;
    return tree;
}

}  // namespace Platform::Linux
