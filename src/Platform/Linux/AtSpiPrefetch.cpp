#include "Platform/Linux/AtSpiPrefetch.h"

#include "Platform/Linux/AtSpiAnnounced.h"
#include "Platform/Linux/AtSpiBatch.h"
#include "Platform/Linux/AtSpiFillIn.h"
#include "Platform/Linux/AtSpiReplies.h"
#include "Platform/Linux/AtSpiResolver.h"
#include "Platform/Linux/AtSpiRoles.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>

namespace Platform::Linux {

std::optional<QHash<QByteArray, AtSpiItem>> fetchItems(GDBusConnection* bus, const QByteArray& name, int timeoutMs) {
    GErrorSlot error;
    return parseItems(GVariantPtr(g_dbus_connection_call_sync(bus, name.constData(), "/org/a11y/atspi/cache",
                                                              "org.a11y.atspi.Cache", "GetItems", nullptr, nullptr,
                                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr,
                                                              error.out())));
}

std::unique_ptr<AtSpiPrefetch> AtSpiPrefetch::fetch(AtSpiChannel& channel, const QByteArray& name,
                                                    const QByteArray& window, QPoint offset, bool windowCoordinates,
                                                    const Limits& limits, const std::stop_token& stop,
                                                    Ending* ending) {
    std::lock_guard guard(channel.lock);
    AtSpiBatch batch(channel.connection_, channel.destination_,
                     AtSpiBatch::Clock::now() + std::chrono::milliseconds(limits.timeoutMs), stop);
    const auto endedAs = [&](Ending how) {
        if (ending) *ending = how;
        return nullptr;
    };
    const auto endOf = [&] { return endedAs(batch.stopped() ? Ending::stopped : Ending::unanswered); };
    if (ending) *ending = Ending::failed;

    // Listening before GetItems is sent: everything put on the bus after GetItems answered is heard.
    AtSpiAnnounced announced(channel.connection_, channel.destination_);
    std::optional<QHash<QByteArray, AtSpiItem>> items;
    batch.call(QByteArrayLiteral("/org/a11y/atspi/cache"), "org.a11y.atspi.Cache", "GetItems", nullptr, nullptr,
               [&items, &announced](DBusMessage* reply) {
                   items = itemsOf(reply);
                   announced.open();
               });
    batch.wait();
    if (batch.ended()) return endOf();
    // An application without the cache interface (Chromium), or one that has not listed the window yet (GTK 4
    // lists only what it has put on the bus), is fetched from the window down.
    if (!items) items.emplace();
    if (!items->contains(window)) {
        AtSpiItem& item = (*items)[window];
        item.path = window;
        item.parent = AtSpiResolver::rootPath;
        item.stale = true;
    }

    auto prefetch = std::unique_ptr<AtSpiPrefetch>(new AtSpiPrefetch);
    prefetch->bus_ = name;
    prefetch->items_ = std::move(*items);
    QHash<QByteArray, AtSpiItem>& all = prefetch->items_;

    // Children from the items themselves where their indices account for every child.
    QHash<QByteArray, std::vector<std::pair<int, QByteArray>>> byParent;
    for (const AtSpiItem& item : std::as_const(all))
        if (!item.parent.isEmpty()) byParent[item.parent].emplace_back(item.index, item.path);
    for (AtSpiItem& item : all) {
        if (item.childrenKnown) continue;
        auto& kids = byParent[item.path];
        if (item.childCount == 0 && kids.empty()) {
            item.childrenKnown = true;
            continue;
        }
        if (item.childCount < 0 || static_cast<int>(kids.size()) != item.childCount) continue;
        std::sort(kids.begin(), kids.end());
        bool whole = true;
        for (int i = 0; i < static_cast<int>(kids.size()); ++i) whole = whole && kids[i].first == i;
        if (!whole) continue;
        for (const auto& kid : kids) item.children.push_back(kid.second);
        item.childrenKnown = true;
    }

    if (!fillIn(batch, all, window, offset, windowCoordinates, limits, &announced)) return endOf();
    prefetch->announced_ = announced.taken();
    // A window no call answered for (its application has gone) is no tree.
    if (!all[window].childrenKnown) return nullptr;
    if (ending) *ending = Ending::answered;
    return prefetch;
}

std::unique_ptr<AtSpiPrefetch> AtSpiPrefetch::refresh(AtSpiChannel& channel, const AtSpiPrefetch& previous,
                                                      const AtSpiChanges& changes, const QByteArray& window,
                                                      QPoint offset, bool windowCoordinates, const Limits& limits,
                                                      const std::stop_token& stop, Ending* ending) {
    std::lock_guard guard(channel.lock);
    if (ending) *ending = Ending::failed;
    if (!previous.find(window)) return nullptr;
    auto prefetch = std::unique_ptr<AtSpiPrefetch>(new AtSpiPrefetch);
    prefetch->bus_ = previous.bus_;
    prefetch->items_ = previous.items_;
    QHash<QByteArray, AtSpiItem>& all = prefetch->items_;
    // Any change may move frames (a longer label pushes its neighbours), so the extras are fetched afresh.
    for (AtSpiItem& item : all) {
        item.extras = false;
        item.extents.reset();
        item.attributes.clear();
        item.url.reset();
    }
    const auto forget = [&all](const QByteArray& path) {
        const auto item = all.find(path);
        if (item == all.end()) return;
        item->childrenKnown = false;
        item->children.clear();
    };
    // What an event names is asked again, its text among it.
    const auto stale = [](AtSpiItem& item) {
        item.stale = true;
        item.textKnown = false;
        item.text.reset();
    };
    QSet<QByteArray> below;
    for (const QByteArray& root : changes.subtrees) {
        std::vector<QByteArray> pending{root};
        while (!pending.empty()) {
            const QByteArray path = std::move(pending.back());
            pending.pop_back();
            const auto item = all.find(path);
            if (item == all.end() || below.contains(path)) continue;
            below.insert(path);
            stale(*item);
            pending.insert(pending.end(), item->children.begin(), item->children.end());
            forget(path);
        }
    }
    for (const QByteArray& path : changes.elements)
        if (const auto item = all.find(path); item != all.end()) stale(*item);
    if (changes.focus)
        for (AtSpiItem& item : all)
            if (AtSpiRoles::has(item.states, ATSPI_STATE_FOCUSED)) stale(item);
    for (const QByteArray& path : changes.children) forget(path);
    for (const QByteArray& path : changes.removed)
        if (const auto item = all.constFind(path); item != all.cend()) forget(QByteArray(item->parent));
    for (const QByteArray& path : changes.listed) {
        AtSpiItem& item = all[path];
        item.path = path;
        item.listed = true;
        stale(item);
    }
    AtSpiBatch batch(channel.connection_, channel.destination_,
                     AtSpiBatch::Clock::now() + std::chrono::milliseconds(limits.timeoutMs), stop);
    if (!fillIn(batch, all, window, offset, windowCoordinates, limits)) {
        if (ending) *ending = batch.stopped() ? Ending::stopped : Ending::unanswered;
        return nullptr;
    }
    if (ending) *ending = Ending::answered;
    return prefetch;
}

bool AtSpiPrefetch::tookAnnounced(const QByteArray& path, const QByteArray& parent) const {
    if (!announced_.contains(path)) return false;
    const AtSpiItem* holder = find(parent);
    return holder && holder->childrenKnown &&
           std::find(holder->children.begin(), holder->children.end(), path) != holder->children.end();
}

const AtSpiItem* AtSpiPrefetch::find(const QByteArray& path) const {
    const auto it = items_.constFind(path);
    return it == items_.cend() ? nullptr : &*it;
}

std::optional<QRect> AtSpiPrefetch::listedFrame(const QByteArray& path,
                                               const std::function<std::optional<QRect>()>& list) const {
    {
        std::lock_guard guard(ancestriesLock_);
        if (const auto known = listedFrames_.constFind(path); known != listedFrames_.cend()) return *known;
    }
    const std::optional<QRect> frame = list();
    std::lock_guard guard(ancestriesLock_);
    listedFrames_.insert(path, frame);
    return frame;
}

AtSpiAncestry AtSpiPrefetch::ancestry(const QByteArray& path) const {
    std::lock_guard guard(ancestriesLock_);
    if (const auto known = ancestries_.constFind(path); known != ancestries_.cend()) return *known;
    // Up to the application root, then the steps back down.
    std::vector<const AtSpiItem*> chain;
    for (const AtSpiItem* item = find(path); item; item = find(item->parent)) {
        if (item->path == "/org/a11y/atspi/accessible/root") break;
        chain.push_back(item);
        if (chain.size() > 64) return nullptr;
        if (!find(item->parent) && item->parent != "/org/a11y/atspi/accessible/root") return nullptr;
    }
    if (chain.empty()) return nullptr;
    auto steps = std::make_shared<std::vector<AtSpiStep>>();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) steps->push_back({(*it)->path, (*it)->index});
    ancestries_.insert(path, steps);
    return steps;
}

}  // namespace Platform::Linux
