#include "Platform/Linux/AtSpiPrefetch.h"

#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/SessionBus.h"

#include <atspi/atspi.h>

#include <QByteArrayList>

#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <algorithm>
#include <functional>

namespace Platform::Linux {

namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";

// A D-Bus reply as a GVariant body, so one set of readers serves both connections.
GVariantPtr bodyOf(DBusMessage* reply) {
    if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return nullptr;
    char* blob = nullptr;
    int length = 0;
    if (!dbus_message_marshal(reply, &blob, &length)) return nullptr;
    std::unique_ptr<char, decltype(&dbus_free)> owned(blob, &dbus_free);
    GErrorSlot error;
    GRef<GDBusMessage> message = GRef<GDBusMessage>::adopt(g_dbus_message_new_from_blob(
        reinterpret_cast<guchar*>(blob), static_cast<gsize>(length), G_DBUS_CAPABILITY_FLAGS_NONE, error.out()));
    if (!message) return nullptr;
    GVariant* body = g_dbus_message_get_body(message.get());
    if (!body) return nullptr;
    return GVariantPtr(g_variant_ref(body));
}

// Appends the (u), (s) or (ss) arguments of a call.
bool appendArguments(DBusMessage* message, GVariant* parameters) {
    if (!parameters) return true;
    GVariantPtr owned(g_variant_ref_sink(parameters));
    DBusMessageIter iter;
    dbus_message_iter_init_append(message, &iter);
    const gsize count = g_variant_n_children(owned.get());
    for (gsize i = 0; i < count; ++i) {
        GVariantPtr value(g_variant_get_child_value(owned.get(), i));
        if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
            const dbus_uint32_t number = g_variant_get_uint32(value.get());
            if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &number)) return false;
        } else if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
            const char* text = g_variant_get_string(value.get(), nullptr);
            if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &text)) return false;
        } else {
            return false;
        }
    }
    return true;
}

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
struct PendingUnref {
    void operator()(DBusPendingCall* pending) const { dbus_pending_call_unref(pending); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;
using PendingPtr = std::unique_ptr<DBusPendingCall, PendingUnref>;

MessagePtr newCall(const QByteArray& destination, const QByteArray& path, const char* interface, const char* method,
                   GVariant* parameters) {
    MessagePtr message(dbus_message_new_method_call(destination.isEmpty() ? nullptr : destination.constData(),
                                                    path.constData(), interface, method));
    if (!message) {
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return nullptr;
    }
    dbus_message_set_auto_start(message.get(), FALSE);
    if (!appendArguments(message.get(), parameters)) return nullptr;
    return message;
}

// D-Bus calls that are all in flight together on one connection of this thread alone. Every call of the
// batch shares one deadline and one stop token: wait() returns once every reply is in, the deadline
// passed or a stop was asked for, so an application that stops answering costs the deadline once, not
// a timeout per call. Everything happens on the calling thread, with no hand-over to another one per
// message.
class Batch {
public:
    using Clock = std::chrono::steady_clock;

    Batch(DBusConnection* connection, const QByteArray& destination, Clock::time_point deadline, std::stop_token stop)
        : connection_(connection), destination_(destination), deadline_(deadline), stop_(std::move(stop)) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() { wait(); }

    // Reads the reply straight from the message: converting each one to a GVariant would cost more than
    // the call itself.
    using Reply = std::function<void(DBusMessage*)>;

    // `parameters` is floating or null; `done` runs only for a successful reply with `signature` (any
    // signature when null). Nothing is sent once the batch has ended.
    void call(const QByteArray& path, const char* interface, const char* method, GVariant* parameters,
              const char* signature, Reply done) {
        MessagePtr message = newCall(destination_, path, interface, method, parameters);
        if (!message || ended()) return;
        DBusPendingCall* pending = nullptr;
        if (!dbus_connection_send_with_reply(connection_, message.get(), &pending, remainingMs() + 1000) || !pending)
            return;
        calls_.push_back({PendingPtr(pending), signature, std::move(done)});
    }

    void wait() {
        dbus_connection_flush(connection_);
        std::size_t next = 0;
        while (next < calls_.size()) {
            Call& call = calls_[next];
            if (dbus_pending_call_get_completed(call.pending.get())) {
                MessagePtr reply(dbus_pending_call_steal_reply(call.pending.get()));
                if (reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                    (!call.signature || dbus_message_has_signature(reply.get(), call.signature)) && call.done)
                    call.done(reply.get());
                ++next;
                continue;
            }
            if (stop_.stop_requested()) {
                stopped_ = true;
                break;
            }
            const int left = remainingMs();
            if (left <= 0 || !dbus_connection_read_write_dispatch(connection_, std::min(left, 20))) {
                unanswered_ = true;
                break;
            }
        }
        for (; next < calls_.size(); ++next) dbus_pending_call_cancel(calls_[next].pending.get());
        calls_.clear();
    }

    // The deadline passed (or the connection closed) with replies missing.
    bool unanswered() const { return unanswered_; }
    bool stopped() const { return stopped_; }
    bool ended() const { return unanswered_ || stopped_; }

private:
    struct Call {
        PendingPtr pending;
        const char* signature;
        Reply done;
    };

    int remainingMs() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX / 2));
    }

    DBusConnection* connection_;
    QByteArray destination_;
    Clock::time_point deadline_;
    std::stop_token stop_;
    bool unanswered_ = false;
    bool stopped_ = false;
    std::vector<Call> calls_;
};

std::optional<std::uint32_t> uintOf(DBusMessage* reply) {
    dbus_uint32_t value = 0;
    if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID)) return std::nullopt;
    return value;
}

std::uint64_t statesOf(DBusMessage* reply) {
    dbus_uint32_t* words = nullptr;
    int count = 0;
    if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_UINT32, &words, &count, DBUS_TYPE_INVALID))
        return 0;
    return stateBits(count > 0 ? words[0] : 0, count > 1 ? words[1] : 0);
}

std::optional<QRect> extentsOf(DBusMessage* reply, QPoint offset) {
    DBusMessageIter iter, fields;
    if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    dbus_message_iter_recurse(&iter, &fields);
    dbus_int32_t values[4] = {0, 0, 0, 0};
    for (dbus_int32_t& value : values) {
        if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_INT32) return std::nullopt;
        dbus_message_iter_get_basic(&fields, &value);
        dbus_message_iter_next(&fields);
    }
    return frameFromExtents(values[0], values[1], values[2], values[3], offset);
}

std::vector<QByteArray> childPathsOf(DBusMessage* reply) {
    std::vector<QByteArray> paths;
    DBusMessageIter iter, array, reference;
    if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return paths;
    dbus_message_iter_recurse(&iter, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
        dbus_message_iter_recurse(&array, &reference);
        dbus_message_iter_next(&reference);
        if (dbus_message_iter_get_arg_type(&reference) == DBUS_TYPE_OBJECT_PATH) {
            const char* path = nullptr;
            dbus_message_iter_get_basic(&reference, &path);
            paths.emplace_back(path);
        }
        dbus_message_iter_next(&array);
    }
    return paths;
}

// The string entries of an a{ss} or a{sv} reply (variants holding other types are left out).
QHash<QString, QString> stringEntriesOf(DBusMessage* reply) {
    QHash<QString, QString> map;
    DBusMessageIter iter, array, entry, variant;
    if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return map;
    dbus_message_iter_recurse(&iter, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_DICT_ENTRY) {
        dbus_message_iter_recurse(&array, &entry);
        const char* key = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            DBusMessageIter* value = &entry;
            if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&entry, &variant);
                value = &variant;
            }
            if (dbus_message_iter_get_arg_type(value) == DBUS_TYPE_STRING) {
                const char* text = nullptr;
                dbus_message_iter_get_basic(value, &text);
                map.insert(QString::fromUtf8(key), QString::fromUtf8(text));
            }
        }
        dbus_message_iter_next(&array);
    }
    return map;
}

QByteArray pathOf(GVariant* reference) {
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reference, "(&s&o)", &name, &path);
    return QByteArray(path);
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

// Whether the walk reads more than role and children of the element: it records its role (a text input
// is recorded as a field or a search field, which its placeholder and attributes decide).
bool wantsExtras(const AtSpiItem& item, const QHash<QByteArray, AtSpiItem>& all) {
    if (AtSpiRoles::needsName(item.role, item.states)) return true;
    AtSpiRoles::Facts facts{item.role, item.states, item.name, QString(), -1, {}};
    if (AtSpiRoles::needsParent(item.role))
        if (const auto parent = all.constFind(item.parent); parent != all.cend()) facts.parentRole = parent->role;
    return AtSpiRoles::recorded(AtSpiRoles::role(facts));
}

// Roles whose object attributes may carry a placeholder.
bool textInput(int role) {
    switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_SPIN_BUTTON: return true;
    default: return false;
    }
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

QByteArray accessibilityBusAddress() {
    QByteArray address = qgetenv("AT_SPI_BUS_ADDRESS");
    if (!address.isEmpty()) return address;
    GRef<GDBusConnection> session = sessionBus();
    if (!session) return {};
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                  3000, nullptr, error.out()));
    if (!reply) return {};
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return QByteArray(text);
}

GRef<GDBusConnection> connectAccessibilityBus(const QByteArray& address) {
    if (address.isEmpty()) return {};
    GErrorSlot error;
    return GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.constData(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
}

namespace {

std::optional<QHash<QByteArray, AtSpiItem>> parseItems(const GVariantPtr& reply) {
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

}  // namespace

std::optional<QHash<QByteArray, AtSpiItem>> fetchItems(GDBusConnection* bus, const QByteArray& name, int timeoutMs) {
    GErrorSlot error;
    return parseItems(GVariantPtr(g_dbus_connection_call_sync(bus, name.constData(), "/org/a11y/atspi/cache",
                                                              "org.a11y.atspi.Cache", "GetItems", nullptr, nullptr,
                                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr,
                                                              error.out())));
}

std::unique_ptr<AtSpiChannel> AtSpiChannel::open(GDBusConnection* bus, const QByteArray& busAddress,
                                                 const QByteArray& name) {
    // The application's own socket when it offers one (GTK 3's bridge does), else the accessibility bus.
    QByteArray address;
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, name.constData(), "/org/a11y/atspi/accessible/root",
                                                  "org.a11y.atspi.Application", "GetApplicationBusAddress", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000,
                                                  nullptr, error.out()));
    if (reply) {
        const gchar* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        address = text;
    }
    const bool peer = !address.isEmpty();
    if (!peer) address = busAddress;
    if (address.isEmpty()) return nullptr;
    DBusError failure;
    dbus_error_init(&failure);
    DBusConnection* connection = dbus_connection_open_private(address.constData(), &failure);
    dbus_error_free(&failure);
    if (!connection) return nullptr;
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    if (!peer && !dbus_bus_register(connection, &failure)) {
        dbus_error_free(&failure);
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return nullptr;
    }
    auto channel = std::unique_ptr<AtSpiChannel>(new AtSpiChannel);
    channel->connection_ = connection;
    channel->destination_ = peer ? QByteArray() : name;
    return channel;
}

AtSpiChannel::~AtSpiChannel() {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

bool AtSpiChannel::connected() const { return dbus_connection_get_is_connected(connection_); }

bool AtSpiChannel::answers(int timeoutMs) {
    std::lock_guard guard(lock);
    bool answered = false;
    Batch batch(connection_, destination_, Batch::Clock::now() + std::chrono::milliseconds(timeoutMs), {});
    batch.call(QByteArrayLiteral("/org/a11y/atspi/accessible/root"), accessibleInterface, "GetRole", nullptr, "u",
               [&answered](DBusMessage*) { answered = true; });
    batch.wait();
    return answered;
}

std::unique_ptr<AtSpiPrefetch> AtSpiPrefetch::fetch(AtSpiChannel& channel, const QByteArray& name,
                                                    const QByteArray& window, QPoint offset, bool windowCoordinates,
                                                    const Limits& limits, const std::stop_token& stop,
                                                    Ending* ending) {
    std::lock_guard guard(channel.lock);
    Batch batch(channel.connection_, channel.destination_,
                Batch::Clock::now() + std::chrono::milliseconds(limits.timeoutMs), stop);
    const auto endedAs = [&](Ending how) {
        if (ending) *ending = how;
        return nullptr;
    };
    const auto endOf = [&] { return endedAs(batch.stopped() ? Ending::stopped : Ending::unanswered); };
    if (ending) *ending = Ending::failed;

    std::optional<QHash<QByteArray, AtSpiItem>> items;
    batch.call(QByteArrayLiteral("/org/a11y/atspi/cache"), "org.a11y.atspi.Cache", "GetItems", nullptr, nullptr,
               [&items](DBusMessage* reply) { items = parseItems(bodyOf(reply)); });
    batch.wait();
    if (batch.ended()) return endOf();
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
    const guint32 coordinates = windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    std::vector<QByteArray> level{window};
    std::vector<QByteArray> subtree{window};
    for (int depth = 0; !level.empty() && depth < limits.maxDepth; ++depth) {
        for (const QByteArray& path : level) {
            AtSpiItem& item = all[path];
            if (item.childrenKnown) continue;
            batch.call(path, accessibleInterface, "GetChildren", nullptr, "a(so)", [&all, path](DBusMessage* reply) {
                AtSpiItem& parent = all[path];
                parent.children = childPathsOf(reply);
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
                    added.idKnown = true;  // from GetAll below
                    batch.call(child, accessibleInterface, "GetRole", nullptr, "u", [&all, child](DBusMessage* reply) {
                        all[child].role = static_cast<int>(uintOf(reply).value_or(0));
                    });
                    batch.call(child, accessibleInterface, "GetState", nullptr, "au", [&all, child](DBusMessage* reply) {
                        all[child].states = statesOf(reply);
                    });
                    batch.call(child, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", accessibleInterface),
                                  "a{sv}", [&all, child](DBusMessage* reply) {
                                      const QHash<QString, QString> properties = stringEntriesOf(reply);
                                      AtSpiItem& item = all[child];
                                      item.name = properties.value(QStringLiteral("Name"));
                                      item.description = properties.value(QStringLiteral("Description"));
                                      item.accessibleId = properties.value(QStringLiteral("AccessibleId"));
                                  });
                }
                all[child].index = i;
                next.push_back(child);
                subtree.push_back(child);
            }
        }
        batch.wait();
        if (batch.ended()) return endOf();
        level = std::move(next);
    }

    // The attributes the walk reads beyond role and children, for the elements it records: the frame and
    // the identifier; the object attributes only where a placeholder or a DOM id can be (text inputs and
    // web content); the address of a web document.
    std::vector<bool> inWeb(subtree.size(), false);
    QHash<QByteArray, bool> webByPath;
    for (std::size_t i = 0; i < subtree.size(); ++i) {
        const AtSpiItem& item = all[subtree[i]];
        inWeb[i] = item.role == ATSPI_ROLE_DOCUMENT_WEB || webByPath.value(item.parent);
        webByPath.insert(subtree[i], inWeb[i]);
    }
    for (std::size_t i = 0; i < subtree.size(); ++i) {
        const QByteArray& path = subtree[i];
        AtSpiItem& item = all[path];
        const bool document = item.role == ATSPI_ROLE_DOCUMENT_WEB;
        if (!document && !wantsExtras(item, all)) continue;
        item.extras = true;
        batch.call(path, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", coordinates), "(iiii)",
                      [&all, path, offset](DBusMessage* reply) { all[path].extents = extentsOf(reply, offset); });
        if (inWeb[i] || textInput(item.role))
            batch.call(path, accessibleInterface, "GetAttributes", nullptr, "a{ss}",
                          [&all, path](DBusMessage* reply) { all[path].attributes = stringEntriesOf(reply); });
        if (!item.idKnown && limits.identifiers)
            batch.call(path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", accessibleInterface, "AccessibleId"), "v", [&all, path](DBusMessage* reply) {
                              DBusMessageIter iter, value;
                              if (!dbus_message_iter_init(reply, &iter)) return;
                              dbus_message_iter_recurse(&iter, &value);
                              if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_STRING) return;
                              const char* text = nullptr;
                              dbus_message_iter_get_basic(&value, &text);
                              all[path].accessibleId = QString::fromUtf8(text);
                          });
        if (document)
            batch.call(path, "org.a11y.atspi.Document", "GetAttributes", nullptr, "a{ss}", [&all, path](DBusMessage* reply) {
                const QHash<QString, QString> attributes = stringEntriesOf(reply);
                const QString url = attributes.value(QStringLiteral("DocURL"), attributes.value(QStringLiteral("URI")));
                if (!url.isEmpty()) all[path].url = url;
            });
    }
    batch.wait();
    if (batch.ended()) return endOf();
    if (ending) *ending = Ending::answered;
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
