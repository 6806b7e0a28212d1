#include "Platform/Linux/AtSpiPrefetch.h"

#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/DBusRefs.h"
#include "Platform/Linux/SessionBus.h"

#include <atspi/atspi.h>

#include <QByteArrayList>
#include <QSet>

#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <climits>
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
        } else if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) {
            const dbus_int32_t number = g_variant_get_int32(value.get());
            if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_INT32, &number)) return false;
        } else if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
            const char* text = g_variant_get_string(value.get(), nullptr);
            if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &text)) return false;
        } else {
            return false;
        }
    }
    return true;
}

using MessagePtr = DBusMessagePtr;
using PendingPtr = DBusPendingPtr;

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
            if (stop_.stop_requested()) {
                stopped_ = true;
                break;
            }
            Call& call = calls_[next];
            if (dbus_pending_call_get_completed(call.pending.get())) {
                MessagePtr reply(dbus_pending_call_steal_reply(call.pending.get()));
                if (reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                    (!call.signature || dbus_message_has_signature(reply.get(), call.signature)) && call.done)
                    call.done(reply.get());
                ++next;
                continue;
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
    const std::optional<std::array<int, 4>> values = extentsReplied(reply);
    if (!values) return std::nullopt;
    const auto [x, y, width, height] = *values;
    return frameFromExtents(x, y, width, height, offset);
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

// Calls `visit(key, value)` for each entry of an a{s?} reply, with a variant's content in place of the variant.
template <class Visit>
void forEachEntry(DBusMessage* reply, Visit&& visit) {
    DBusMessageIter iter, array, entry, variant;
    if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return;
    dbus_message_iter_recurse(&iter, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_DICT_ENTRY) {
        dbus_message_iter_recurse(&array, &entry);
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) {
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            DBusMessageIter* value = &entry;
            if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
                dbus_message_iter_recurse(&entry, &variant);
                value = &variant;
            }
            visit(key, value);
        }
        dbus_message_iter_next(&array);
    }
}

// The string entries of an a{ss} or a{sv} reply (variants holding other types are left out).
QHash<QString, QString> stringEntriesOf(DBusMessage* reply) {
    QHash<QString, QString> map;
    forEachEntry(reply, [&map](const char* key, DBusMessageIter* value) {
        if (dbus_message_iter_get_arg_type(value) != DBUS_TYPE_STRING) return;
        const char* text = nullptr;
        dbus_message_iter_get_basic(value, &text);
        map.insert(QString::fromUtf8(key), QString::fromUtf8(text));
    });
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
    item.listed = true;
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

std::uint32_t interfaceBit(const char* name) {
    if (!qstrcmp(name, "org.a11y.atspi.Action")) return InterfaceAction;
    if (!qstrcmp(name, "org.a11y.atspi.Component")) return InterfaceComponent;
    if (!qstrcmp(name, "org.a11y.atspi.Text")) return InterfaceText;
    if (!qstrcmp(name, "org.a11y.atspi.EditableText")) return InterfaceEditableText;
    if (!qstrcmp(name, "org.a11y.atspi.Document")) return InterfaceDocument;
    return 0;
}

std::uint32_t interfaceBits(const std::vector<QString>& names) {
    std::uint32_t bits = 0;
    for (const QString& name : names) bits |= interfaceBit(name.toUtf8().constData());
    return bits;
}

std::uint64_t stateBits(std::uint32_t low, std::uint32_t high) {
    return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(high) << 32);
}

std::optional<QRect> frameFromExtents(int x, int y, int width, int height, QPoint offset) {
    if (x == INT_MIN || y == INT_MIN || width < 0 || height < 0) return std::nullopt;
    return QRect(x + offset.x(), y + offset.y(), width, height);
}

std::optional<std::array<int, 4>> extentsReplied(DBusMessage* reply) {
    DBusMessageIter iter, fields;
    if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT)
        return std::nullopt;
    dbus_message_iter_recurse(&iter, &fields);
    std::array<int, 4> values{};
    for (int& value : values) {
        if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_INT32) return std::nullopt;
        dbus_int32_t read = 0;
        dbus_message_iter_get_basic(&fields, &read);
        value = read;
        dbus_message_iter_next(&fields);
    }
    return values;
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
    DBusConnection* connection = openPrivateConnection(address.constData(), !peer);
    if (!connection) return nullptr;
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

namespace {

// Readers of a Cache.GetItems reply in the current layout, straight from the message.
QByteArray referencePath(DBusMessageIter* iter) {
    DBusMessageIter reference;
    dbus_message_iter_recurse(iter, &reference);
    dbus_message_iter_next(&reference);
    const char* path = "";
    dbus_message_iter_get_basic(&reference, &path);
    dbus_message_iter_next(iter);
    return QByteArray(path);
}

template <class T>
T basicOf(DBusMessageIter* iter) {
    T value{};
    dbus_message_iter_get_basic(iter, &value);
    dbus_message_iter_next(iter);
    return value;
}

QString stringOf(DBusMessageIter* iter) { return QString::fromUtf8(basicOf<const char*>(iter)); }

constexpr const char* currentItems = "a((so)(so)(so)iiassusau)";

std::optional<QHash<QByteArray, AtSpiItem>> itemsOf(DBusMessage* reply) {
    if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
    // Older bridges (Qt) list the children in each item: read those through GVariant.
    if (!dbus_message_has_signature(reply, currentItems)) return parseItems(bodyOf(reply));
    QHash<QByteArray, AtSpiItem> items;
    DBusMessageIter iter, array, entry, list;
    dbus_message_iter_init(reply, &iter);
    dbus_message_iter_recurse(&iter, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
        dbus_message_iter_recurse(&array, &entry);
        AtSpiItem item;
        item.listed = true;
        item.path = referencePath(&entry);
        referencePath(&entry);  // the application
        item.parent = referencePath(&entry);
        item.index = basicOf<dbus_int32_t>(&entry);
        item.childCount = basicOf<dbus_int32_t>(&entry);
        dbus_message_iter_recurse(&entry, &list);
        while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING)
            item.interfaces |= interfaceBit(basicOf<const char*>(&list));
        dbus_message_iter_next(&entry);
        item.name = stringOf(&entry);
        item.role = static_cast<int>(basicOf<dbus_uint32_t>(&entry));
        item.description = stringOf(&entry);
        dbus_message_iter_recurse(&entry, &list);
        std::uint32_t words[2] = {0, 0};
        for (int i = 0; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_UINT32; ++i) {
            const dbus_uint32_t word = basicOf<dbus_uint32_t>(&list);
            if (i < 2) words[i] = word;
        }
        item.states = stateBits(words[0], words[1]);
        items.insert(item.path, std::move(item));
        dbus_message_iter_next(&array);
    }
    return items;
}

// The Accessible properties of one element (GetAll): name, description, identifier and child count.
void readProperties(DBusMessage* reply, AtSpiItem& item) {
    forEachEntry(reply, [&item](const char* key, DBusMessageIter* value) {
        const int type = dbus_message_iter_get_arg_type(value);
        if (type == DBUS_TYPE_STRING) {
            const char* text = nullptr;
            dbus_message_iter_get_basic(value, &text);
            if (!qstrcmp(key, "Name")) item.name = QString::fromUtf8(text);
            else if (!qstrcmp(key, "Description")) item.description = QString::fromUtf8(text);
            else if (!qstrcmp(key, "AccessibleId")) item.accessibleId = QString::fromUtf8(text);
        } else if (type == DBUS_TYPE_INT32 && !qstrcmp(key, "ChildCount")) {
            dbus_int32_t count = 0;
            dbus_message_iter_get_basic(value, &count);
            item.childCount = count;
        }
    });
}

// One element the walk reaches, in the order it reaches them.
struct Reached {
    QByteArray path;
    QByteArray parent;
    int index;
    int depth;
};

// The elements a walk of `window` visits within its limits, in pre-order, as far as the fetched children
// lists tell: an element whose children are not known yet counts as a leaf, so an element outside this
// list now stays outside once more is known.
std::vector<Reached> reachable(const QHash<QByteArray, AtSpiItem>& all, const QByteArray& window,
                               const AtSpiPrefetch::Limits& limits) {
    std::vector<Reached> order;
    std::vector<Reached> stack{{window, QByteArray(), -1, 0}};
    while (!stack.empty() && static_cast<int>(order.size()) < limits.maxNodes) {
        Reached next = std::move(stack.back());
        stack.pop_back();
        if (next.depth >= limits.maxDepth) continue;
        order.push_back(next);
        const auto item = all.constFind(next.path);
        if (item == all.cend() || !item->childrenKnown) continue;
        const int keep = std::min<int>(static_cast<int>(item->children.size()), limits.maxChildren);
        for (int i = keep - 1; i >= 0; --i)
            stack.push_back({item->children[static_cast<std::size_t>(i)], next.path, i, next.depth + 1});
    }
    return order;
}

// The rows of containers whose descendants the toolkit manages (GTK 3 tree views and lists): most lie
// outside the view and answer their extents with the off-screen placeholder.
bool managedRow(int role) {
    return role == ATSPI_ROLE_TABLE_CELL || role == ATSPI_ROLE_LIST_ITEM || role == ATSPI_ROLE_TREE_ITEM ||
           role == ATSPI_ROLE_TABLE_ROW;
}

// Finds which rows of each managed container lie outside its view, asking extents only of the rows around
// the visible ones: a hit test at the container's centre gives one row in view, the rows in view are
// contiguous, and the search widens from there until a row on each side answers "off screen". Every row
// whose extents were asked is in `measured`; the rows returned are known to be outside without asking.
// A container whose centre hits no row of its own keeps all its rows measured the ordinary way.
QSet<QByteArray> hiddenRows(Batch& batch, QHash<QByteArray, AtSpiItem>& all,
                            const QHash<QByteArray, std::vector<QByteArray>>& rowsOf, guint32 coordinates,
                            QSet<QByteArray>& measured, const std::function<void(const QByteArray&)>& requestExtents) {
    QSet<QByteArray> outside;
    QHash<QByteArray, QRect> boxes;
    for (auto it = rowsOf.cbegin(); it != rowsOf.cend(); ++it) {
        if (it->size() < 16) continue;
        const QByteArray container = it.key();
        batch.call(container, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", coordinates), "(iiii)",
                   [&boxes, container](DBusMessage* reply) {
                       if (const std::optional<QRect> box = extentsOf(reply, QPoint())) boxes.insert(container, *box);
                   });
    }
    batch.wait();
    if (batch.ended()) return outside;
    QHash<QByteArray, QByteArray> hits;
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it) {
        const QByteArray container = it.key();
        const QPoint centre = it->center();
        batch.call(container, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                   g_variant_new("(iiu)", centre.x(), centre.y(), coordinates), "(so)",
                   [&hits, container](DBusMessage* reply) {
                       DBusMessageIter iter, reference;
                       if (!dbus_message_iter_init(reply, &iter)) return;
                       dbus_message_iter_recurse(&iter, &reference);
                       dbus_message_iter_next(&reference);
                       const char* path = nullptr;
                       dbus_message_iter_get_basic(&reference, &path);
                       hits.insert(container, QByteArray(path));
                   });
    }
    batch.wait();
    for (auto it = hits.cbegin(); it != hits.cend() && !batch.ended(); ++it) {
        const std::vector<QByteArray>& rows = *rowsOf.constFind(it.key());
        const int count = static_cast<int>(rows.size());
        auto seedAt = [&](const QByteArray& path) {
            for (int i = 0; i < count; ++i)
                if (rows[static_cast<std::size_t>(i)] == path) return i;
            return -1;
        };
        int seed = seedAt(*it);
        if (seed < 0)
            if (const auto hit = all.constFind(*it); hit != all.cend()) seed = seedAt(hit->parent);
        if (seed < 0) continue;
        // [low, high] is measured; widen until the row beyond each end is measured and off screen.
        int low = seed, high = seed, step = 16;
        std::vector<bool> asked(static_cast<std::size_t>(count), false);
        const auto onScreen = [&](int i) { return all[rows[static_cast<std::size_t>(i)]].extents.has_value(); };
        for (;;) {
            const int from = std::max(0, low - step), to = std::min(count - 1, high + step);
            for (int i = from; i <= to; ++i)
                if (!asked[static_cast<std::size_t>(i)]) {
                    asked[static_cast<std::size_t>(i)] = true;
                    requestExtents(rows[static_cast<std::size_t>(i)]);
                }
            batch.wait();
            if (batch.ended()) return outside;
            // A row the hit test names that is not in view itself tells nothing: measure every row.
            if (!onScreen(seed)) {
                for (int i = 0; i < count; ++i)
                    if (!asked[static_cast<std::size_t>(i)]) {
                        asked[static_cast<std::size_t>(i)] = true;
                        requestExtents(rows[static_cast<std::size_t>(i)]);
                    }
                batch.wait();
                break;
            }
            low = from;
            high = to;
            int first = seed, last = seed;
            while (first > from && onScreen(first - 1)) --first;
            while (last < to && onScreen(last + 1)) ++last;
            const bool lowDone = first > from || from == 0;
            const bool highDone = last < to || to == count - 1;
            if (lowDone && highDone) break;
            step *= 2;
        }
        for (int i = 0; i < count; ++i) {
            const QByteArray& row = rows[static_cast<std::size_t>(i)];
            if (asked[static_cast<std::size_t>(i)]) measured.insert(row);
            else outside.insert(row);
        }
    }
    return outside;
}

}  // namespace

namespace {

// Asks for an element's role, states and Accessible properties (name, description, identifier, child
// count), the ones Cache.GetItems would have given.
void requestElement(Batch& batch, QHash<QByteArray, AtSpiItem>& all, const QByteArray& path) {
    AtSpiItem& item = all[path];
    item.stale = false;
    item.idKnown = true;  // from GetAll
    batch.call(path, accessibleInterface, "GetRole", nullptr, "u", [&all, path](DBusMessage* reply) {
        all[path].role = static_cast<int>(uintOf(reply).value_or(0));
    });
    batch.call(path, accessibleInterface, "GetState", nullptr, "au",
               [&all, path](DBusMessage* reply) { all[path].states = statesOf(reply); });
    batch.call(path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", accessibleInterface), "a{sv}",
               [&all, path](DBusMessage* reply) {
                   AtSpiItem& item = all[path];
                   readProperties(reply, item);
                   if (item.childCount == 0) {
                       item.children.clear();
                       item.childrenKnown = true;
                   }
               });
}

// Fetches, level by level below the window and only as far as the walk gets within its limits, what `all`
// lacks or holds as stale, then the extras of the elements the walk records. False when the batch ended
// before every answer was in.
bool complete(Batch& batch, QHash<QByteArray, AtSpiItem>& all, const QByteArray& window, QPoint offset,
              bool windowCoordinates, const AtSpiPrefetch::Limits& limits) {
    if (all[window].stale) {
        requestElement(batch, all, window);
        batch.wait();
        if (batch.ended()) return false;
    }
    // The missing children lists, then the elements the lists name that are missing or stale. An element
    // whose child count is 0 needs no list.
    const guint32 coordinates = windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    for (int depth = 0; depth < limits.maxDepth; ++depth) {
        bool any = false;
        for (const Reached& reached : reachable(all, window, limits)) {
            if (reached.depth != depth) continue;
            any = true;
            const QByteArray path = reached.path;
            if (all[path].childrenKnown) continue;
            batch.call(path, accessibleInterface, "GetChildren", nullptr, "a(so)", [&all, path](DBusMessage* reply) {
                AtSpiItem& parent = all[path];
                parent.children = childPathsOf(reply);
                parent.childrenKnown = true;
            });
        }
        if (!any) break;
        batch.wait();
        if (batch.ended()) return false;

        for (const Reached& reached : reachable(all, window, limits)) {
            if (reached.depth != depth + 1) continue;
            const QByteArray child = reached.path;
            if (const auto known = all.find(child); known != all.end() && !known->stale) {
                known->index = reached.index;
                known->parent = reached.parent;
                continue;
            }
            AtSpiItem& added = all[child];
            added.path = child;
            added.parent = reached.parent;
            added.index = reached.index;
            requestElement(batch, all, child);
        }
        batch.wait();
        if (batch.ended()) return false;
    }

    // The attributes the walk reads beyond role and children, for the elements it records: the frame and
    // the identifier; the object attributes only where a placeholder or a DOM id can be (text inputs and
    // web content); the address of a web document.
    const std::vector<Reached> visited = reachable(all, window, limits);
    QHash<QByteArray, bool> webByPath;
    // For each managed row and everything below it, the row; for each row, its container.
    QHash<QByteArray, QByteArray> rowOf;
    QHash<QByteArray, std::vector<QByteArray>> rowsOf;
    for (const Reached& reached : visited) {
        const AtSpiItem& item = all[reached.path];
        webByPath.insert(reached.path, item.role == ATSPI_ROLE_DOCUMENT_WEB || webByPath.value(reached.parent));
        const auto parent = all.constFind(reached.parent);
        if (parent != all.cend() && AtSpiRoles::has(parent->states, ATSPI_STATE_MANAGES_DESCENDANTS) && !item.listed &&
            managedRow(item.role)) {
            rowOf.insert(reached.path, reached.path);
            rowsOf[reached.parent].push_back(reached.path);
        } else if (const auto row = rowOf.constFind(reached.parent); row != rowOf.cend()) {
            // A copy: inserting may move the hash's storage under the iterator.
            const QByteArray owner = *row;
            rowOf.insert(reached.path, owner);
        }
    }

    const auto requestExtents = [&](const QByteArray& path) {
        batch.call(path, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", coordinates), "(iiii)",
                   [&all, path, offset](DBusMessage* reply) { all[path].extents = extentsOf(reply, offset); });
    };
    // Rows known to lie outside the view; their extents are the placeholder, nothing is asked.
    QSet<QByteArray> measured;
    const QSet<QByteArray> outside = hiddenRows(batch, all, rowsOf, coordinates, measured, requestExtents);
    if (batch.ended()) return false;

    for (const Reached& reached : visited) {
        const QByteArray& path = reached.path;
        AtSpiItem& item = all[path];
        const bool document = item.role == ATSPI_ROLE_DOCUMENT_WEB;
        if (!document && !wantsExtras(item, all)) continue;
        item.extras = true;
        const auto row = rowOf.constFind(path);
        if (row != rowOf.cend() && outside.contains(*row)) item.extents.reset();
        else if (!measured.contains(path)) requestExtents(path);
        if (webByPath.value(path) || textInput(item.role))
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
    return !batch.ended();
}

}  // namespace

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
               [&items](DBusMessage* reply) { items = itemsOf(reply); });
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
        bool whole = true;
        for (int i = 0; i < static_cast<int>(kids.size()); ++i) whole = whole && kids[i].first == i;
        if (!whole) continue;
        for (const auto& kid : kids) item.children.push_back(kid.second);
        item.childrenKnown = true;
    }

    if (!complete(batch, all, window, offset, windowCoordinates, limits)) return endOf();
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
    QSet<QByteArray> below;
    for (const QByteArray& root : changes.subtrees) {
        std::vector<QByteArray> pending{root};
        while (!pending.empty()) {
            const QByteArray path = std::move(pending.back());
            pending.pop_back();
            const auto item = all.find(path);
            if (item == all.end() || below.contains(path)) continue;
            below.insert(path);
            item->stale = true;
            pending.insert(pending.end(), item->children.begin(), item->children.end());
            forget(path);
        }
    }
    for (const QByteArray& path : changes.elements)
        if (const auto item = all.find(path); item != all.end()) item->stale = true;
    if (changes.focus)
        for (AtSpiItem& item : all)
            if (AtSpiRoles::has(item.states, ATSPI_STATE_FOCUSED)) item.stale = true;
    for (const QByteArray& path : changes.children) forget(path);
    for (const QByteArray& path : changes.removed)
        if (const auto item = all.constFind(path); item != all.cend()) forget(QByteArray(item->parent));
    for (const QByteArray& path : changes.listed) {
        AtSpiItem& item = all[path];
        item.path = path;
        item.listed = true;
        item.stale = true;
    }
    Batch batch(channel.connection_, channel.destination_,
                Batch::Clock::now() + std::chrono::milliseconds(limits.timeoutMs), stop);
    if (!complete(batch, all, window, offset, windowCoordinates, limits)) {
        if (ending) *ending = batch.stopped() ? Ending::stopped : Ending::unanswered;
        return nullptr;
    }
    if (ending) *ending = Ending::answered;
    return prefetch;
}

const AtSpiItem* AtSpiPrefetch::find(const QByteArray& path) const {
    const auto it = items_.constFind(path);
    return it == items_.cend() ? nullptr : &*it;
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
