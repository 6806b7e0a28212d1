#include "Platform/Linux/AtSpiPrefetch.h"

#include "Platform/Linux/AtSpiRoles.h"

#include <atspi/atspi.h>

#include <QByteArrayList>

#include <chrono>
#include <climits>
#include <algorithm>
#include <functional>

namespace Platform::Linux {

namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";

// Asynchronous D-Bus calls that are all in flight together; wait() returns once every reply is in (or the
// deadline cancelled the rest). The replies arrive on a private main context of the calling thread.
class Batch {
public:
    Batch(GDBusConnection* bus, const QByteArray& name, int timeoutMs)
        : bus_(bus), name_(name), timeoutMs_(timeoutMs), context_(g_main_context_new()),
          cancel_(GRef<GCancellable>::adopt(g_cancellable_new())) {
        g_main_context_push_thread_default(context_.get());
    }
    ~Batch() {
        drain();
        g_main_context_pop_thread_default(context_.get());
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    using Reply = std::function<void(GVariant*)>;

    // `parameters` is floating or null; `done` runs only for a successful reply.
    void call(const QByteArray& path, const char* interface, const char* method, GVariant* parameters,
              const char* replyType, Reply done) {
        ++pending_;
        g_dbus_connection_call(bus_, name_.isEmpty() ? nullptr : name_.constData(), path.constData(), interface, method, parameters,
                               replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               timeoutMs_, cancel_.get(), &Batch::finished, new Call{this, std::move(done)});
    }

    void wait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
        while (pending_ > 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                g_cancellable_cancel(cancel_.get());
                break;
            }
            g_main_context_iteration(context_.get(), TRUE);
        }
        drain();
    }

private:
    struct Call {
        Batch* batch;
        Reply done;
    };

    static void finished(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GErrorSlot error;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        --call->batch->pending_;
        if (reply && call->done) call->done(reply.get());
    }

    // Cancelled calls still complete through the context; nothing may outlive the batch.
    void drain() {
        while (pending_ > 0) g_main_context_iteration(context_.get(), TRUE);
    }

    GDBusConnection* bus_;
    QByteArray name_;
    int timeoutMs_;
    GMainContextPtr context_;
    GRef<GCancellable> cancel_;
    int pending_ = 0;
};

QByteArray pathOf(GVariant* reference) {
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reference, "(&s&o)", &name, &path);
    return QByteArray(path);
}

QHash<QString, QString> stringMap(GVariant* dictionary) {
    QHash<QString, QString> map;
    GVariantIter iter;
    g_variant_iter_init(&iter, dictionary);
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_next(&iter, "{&s&s}", &key, &value))
        map.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return map;
}

std::vector<QString> stringList(GVariant* array) {
    std::vector<QString> list;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* text = nullptr;
    while (g_variant_iter_next(&iter, "&s", &text)) list.push_back(QString::fromUtf8(text));
    return list;
}

std::uint64_t statesOf(GVariant* array) {
    std::uint32_t words[2] = {0, 0};
    const gsize count = g_variant_n_children(array);
    for (gsize i = 0; i < count && i < 2; ++i) {
        GVariantPtr word(g_variant_get_child_value(array, i));
        words[i] = g_variant_get_uint32(word.get());
    }
    return stateBits(words[0], words[1]);
}

// One item of Cache.GetItems. Current bridges send (so)(so)(so)iiassusau; older ones (Qt) send the
// children as a list in place of the index and the child count.
std::optional<AtSpiItem> parseItem(GVariant* entry) {
    const gsize fields = g_variant_n_children(entry);
    if (fields != 10 && fields != 9) return std::nullopt;
    auto child = [entry](gsize i) { return GVariantPtr(g_variant_get_child_value(entry, i)); };
    AtSpiItem item;
    item.path = pathOf(child(0).get());
    item.parent = pathOf(child(2).get());
    gsize next = 3;
    if (fields == 10) {
        item.index = g_variant_get_int32(child(3).get());
        item.childCount = g_variant_get_int32(child(4).get());
        next = 5;
    } else {
        const GVariantPtr children = child(3);
        const gsize count = g_variant_n_children(children.get());
        for (gsize i = 0; i < count; ++i) {
            GVariantPtr reference(g_variant_get_child_value(children.get(), i));
            item.children.push_back(pathOf(reference.get()));
        }
        item.childCount = static_cast<int>(count);
        item.childrenKnown = true;
        next = 4;
    }
    item.interfaces = interfaceBits(stringList(child(next).get()));
    item.name = QString::fromUtf8(g_variant_get_string(child(next + 1).get(), nullptr));
    item.role = static_cast<int>(g_variant_get_uint32(child(next + 2).get()));
    item.description = QString::fromUtf8(g_variant_get_string(child(next + 3).get(), nullptr));
    item.states = statesOf(child(next + 4).get());
    return item;
}

// Whether the walk reads more than role and children of the element: it records its role (or may, for an
// entry whose placeholder decides between field and search field).
bool wantsExtras(const AtSpiItem& item, const QHash<QByteArray, AtSpiItem>& all) {
    if (item.role == ATSPI_ROLE_ENTRY) return true;
    AtSpiRoles::Facts facts{item.role, item.states, item.name, QString(), -1};
    if (AtSpiRoles::needsParent(item.role))
        if (const auto parent = all.constFind(item.parent); parent != all.cend()) facts.parentRole = parent->role;
    return AtSpiRoles::recorded(AtSpiRoles::role(facts));
}

bool isItemType(const GVariantType* type) {
    static const GVariantType* current = G_VARIANT_TYPE("((so)(so)(so)iiassusau)");
    static const GVariantType* older = G_VARIANT_TYPE("((so)(so)(so)a(so)assusau)");
    return g_variant_type_equal(type, current) || g_variant_type_equal(type, older);
}

}  // namespace

std::uint32_t interfaceBits(const std::vector<QString>& names) {
    std::uint32_t bits = 0;
    for (const QString& name : names) {
        if (name == QLatin1String("org.a11y.atspi.Action")) bits |= InterfaceAction;
        else if (name == QLatin1String("org.a11y.atspi.Component")) bits |= InterfaceComponent;
        else if (name == QLatin1String("org.a11y.atspi.Text")) bits |= InterfaceText;
        else if (name == QLatin1String("org.a11y.atspi.EditableText")) bits |= InterfaceEditableText;
        else if (name == QLatin1String("org.a11y.atspi.Document")) bits |= InterfaceDocument;
    }
    return bits;
}

std::uint64_t stateBits(std::uint32_t low, std::uint32_t high) {
    return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(high) << 32);
}

std::optional<QRect> frameFromExtents(int x, int y, int width, int height, QPoint offset) {
    if (x == INT_MIN || y == INT_MIN || width < 0 || height < 0) return std::nullopt;
    return QRect(x + offset.x(), y + offset.y(), width, height);
}

GRef<GDBusConnection> connectAccessibilityBus() {
    QByteArray address = qgetenv("AT_SPI_BUS_ADDRESS");
    if (address.isEmpty()) {
        GErrorSlot error;
        GRef<GDBusConnection> session = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        if (!session) return {};
        GVariantPtr reply(g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                      "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, error.out()));
        if (!reply) return {};
        const gchar* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        address = text;
    }
    if (address.isEmpty()) return {};
    GErrorSlot error;
    return GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.constData(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
}

GRef<GDBusConnection> connectApplication(GDBusConnection* bus, const QByteArray& name) {
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, name.constData(), "/org/a11y/atspi/accessible/root",
                                                  "org.a11y.atspi.Application", "GetApplicationBusAddress", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000,
                                                  nullptr, error.out()));
    if (!reply) return {};
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    if (!address || !*address) return {};
    return GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, error.out()));
}

std::optional<QHash<QByteArray, AtSpiItem>> fetchItems(GDBusConnection* bus, const QByteArray& name, int timeoutMs) {
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, name.isEmpty() ? nullptr : name.constData(), "/org/a11y/atspi/cache",
                                                  "org.a11y.atspi.Cache", "GetItems", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, error.out()));
    if (!reply || g_variant_n_children(reply.get()) != 1) return std::nullopt;
    GVariantPtr array(g_variant_get_child_value(reply.get(), 0));
    if (!g_variant_is_of_type(array.get(), G_VARIANT_TYPE_ARRAY) ||
        !isItemType(g_variant_type_element(g_variant_get_type(array.get()))))
        return std::nullopt;
    QHash<QByteArray, AtSpiItem> items;
    const gsize count = g_variant_n_children(array.get());
    items.reserve(static_cast<qsizetype>(count));
    for (gsize i = 0; i < count; ++i) {
        GVariantPtr entry(g_variant_get_child_value(array.get(), i));
        if (std::optional<AtSpiItem> item = parseItem(entry.get())) items.insert(item->path, std::move(*item));
    }
    return items;
}

std::unique_ptr<AtSpiPrefetch> AtSpiPrefetch::fetch(GDBusConnection* bus, const QByteArray& name,
                                                    GDBusConnection* peer, const QByteArray& window, QPoint offset,
                                                    bool windowCoordinates, const Limits& limits) {
    const QByteArray destination = peer ? QByteArray() : name;
    if (peer) bus = peer;
    std::optional<QHash<QByteArray, AtSpiItem>> items = fetchItems(bus, destination, limits.timeoutMs);
    if (!items || !items->contains(window)) return nullptr;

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
        bool complete = true;
        for (int i = 0; i < static_cast<int>(kids.size()); ++i) complete = complete && kids[i].first == i;
        if (!complete) continue;
        for (const auto& kid : kids) item.children.push_back(kid.second);
        item.childrenKnown = true;
    }

    // Level by level below the window: the missing children lists, then the elements the items lacked.
    Batch batch(bus, destination, limits.timeoutMs);
    const guint32 coordinates = windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    std::vector<QByteArray> level{window};
    std::vector<QByteArray> subtree{window};
    for (int depth = 0; !level.empty() && depth < limits.maxDepth; ++depth) {
        for (const QByteArray& path : level) {
            AtSpiItem& item = all[path];
            if (item.childrenKnown) continue;
            batch.call(path, accessibleInterface, "GetChildren", nullptr, "(a(so))", [&all, path](GVariant* reply) {
                GVariantPtr list(g_variant_get_child_value(reply, 0));
                AtSpiItem& parent = all[path];
                const gsize count = g_variant_n_children(list.get());
                for (gsize i = 0; i < count; ++i) {
                    GVariantPtr reference(g_variant_get_child_value(list.get(), i));
                    parent.children.push_back(pathOf(reference.get()));
                }
                parent.childrenKnown = true;
            });
        }
        batch.wait();

        std::vector<QByteArray> next;
        for (const QByteArray& path : level) {
            // A copy: adding the missing children below may move the items around.
            const std::vector<QByteArray> children = all[path].children;
            const int keep = std::min<int>(static_cast<int>(children.size()), limits.maxChildren);
            for (int i = 0; i < keep && static_cast<int>(subtree.size()) < limits.maxNodes; ++i) {
                const QByteArray& child = children[static_cast<std::size_t>(i)];
                if (!all.contains(child)) {
                    AtSpiItem& added = all[child];
                    added.path = child;
                    added.parent = path;
                    added.index = i;
                    batch.call(child, accessibleInterface, "GetRole", nullptr, "(u)", [&all, child](GVariant* reply) {
                        all[child].role = static_cast<int>(g_variant_get_uint32(GVariantPtr(g_variant_get_child_value(reply, 0)).get()));
                    });
                    batch.call(child, accessibleInterface, "GetState", nullptr, "(au)", [&all, child](GVariant* reply) {
                        all[child].states = statesOf(GVariantPtr(g_variant_get_child_value(reply, 0)).get());
                    });
                    batch.call(child, accessibleInterface, "GetInterfaces", nullptr, "(as)", [&all, child](GVariant* reply) {
                        all[child].interfaces = interfaceBits(stringList(GVariantPtr(g_variant_get_child_value(reply, 0)).get()));
                    });
                    batch.call(child, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", accessibleInterface),
                               "(a{sv})", [&all, child](GVariant* reply) {
                                   GVariantPtr properties(g_variant_get_child_value(reply, 0));
                                   AtSpiItem& item = all[child];
                                   const gchar* text = nullptr;
                                   if (g_variant_lookup(properties.get(), "Name", "&s", &text)) item.name = QString::fromUtf8(text);
                                   if (g_variant_lookup(properties.get(), "Description", "&s", &text))
                                       item.description = QString::fromUtf8(text);
                                   if (g_variant_lookup(properties.get(), "AccessibleId", "&s", &text))
                                       item.accessibleId = QString::fromUtf8(text);
                               });
                }
                all[child].index = i;
                next.push_back(child);
                subtree.push_back(child);
            }
        }
        batch.wait();
        level = std::move(next);
    }

    // The attributes the walk reads beyond role and children, for the elements it records.
    for (const QByteArray& path : subtree) {
        AtSpiItem& item = all[path];
        const bool web = item.role == ATSPI_ROLE_DOCUMENT_WEB;
        if (!web && !wantsExtras(item, all)) continue;
        item.extras = true;
        if (item.interfaces & InterfaceComponent || path == window)
            batch.call(path, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", coordinates), "((iiii))",
                       [&all, path, offset](GVariant* reply) {
                           gint32 x = 0, y = 0, w = 0, h = 0;
                           g_variant_get(reply, "((iiii))", &x, &y, &w, &h);
                           all[path].extents = frameFromExtents(x, y, w, h, offset);
                       });
        batch.call(path, accessibleInterface, "GetAttributes", nullptr, "(a{ss})", [&all, path](GVariant* reply) {
            all[path].attributes = stringMap(GVariantPtr(g_variant_get_child_value(reply, 0)).get());
        });
        batch.call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", accessibleInterface, "AccessibleId"),
                   "(v)", [&all, path](GVariant* reply) {
                       GVariantPtr boxed(g_variant_get_child_value(reply, 0));
                       GVariantPtr value(g_variant_get_variant(boxed.get()));
                       if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
                           all[path].accessibleId = QString::fromUtf8(g_variant_get_string(value.get(), nullptr));
                   });
        if (web && item.interfaces & InterfaceDocument)
            batch.call(path, "org.a11y.atspi.Document", "GetAttributes", nullptr, "(a{ss})", [&all, path](GVariant* reply) {
                const QHash<QString, QString> document = stringMap(GVariantPtr(g_variant_get_child_value(reply, 0)).get());
                const QString url = document.value(QStringLiteral("DocURL"), document.value(QStringLiteral("URI")));
                if (!url.isEmpty()) all[path].url = url;
            });
    }
    batch.wait();
    return prefetch;
}

const AtSpiItem* AtSpiPrefetch::find(const QByteArray& path) const {
    const auto it = items_.constFind(path);
    return it == items_.cend() ? nullptr : &*it;
}

AtSpiAncestry AtSpiPrefetch::ancestry(const QByteArray& path) const {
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
