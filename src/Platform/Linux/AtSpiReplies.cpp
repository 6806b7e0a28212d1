#include "Platform/Linux/AtSpiReplies.h"

#include <climits>

namespace Platform::Linux {

namespace {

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
    item.interfacesKnown = true;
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

bool isItemType(const GVariantType* type) {
    static const GVariantType* current = G_VARIANT_TYPE("((so)(so)(so)iiassusau)");
    static const GVariantType* older = G_VARIANT_TYPE("((so)(so)(so)a(so)assusau)");
    return g_variant_type_equal(type, current) || g_variant_type_equal(type, older);
}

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

constexpr const char* itemSignature = "((so)(so)(so)iiassusau)";
constexpr const char* currentItems = "a((so)(so)(so)iiassusau)";

// One item in the current layout; `entry` points at its struct.
AtSpiItem currentItem(DBusMessageIter* entry) {
    DBusMessageIter fields, list;
    dbus_message_iter_recurse(entry, &fields);
    AtSpiItem item;
    item.listed = true;
    item.interfacesKnown = true;
    item.path = referencePath(&fields);
    referencePath(&fields);  // the application
    item.parent = referencePath(&fields);
    item.index = basicOf<dbus_int32_t>(&fields);
    item.childCount = basicOf<dbus_int32_t>(&fields);
    dbus_message_iter_recurse(&fields, &list);
    while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING)
        item.interfaces |= interfaceBit(basicOf<const char*>(&list));
    dbus_message_iter_next(&fields);
    item.name = stringOf(&fields);
    item.role = static_cast<int>(basicOf<dbus_uint32_t>(&fields));
    item.description = stringOf(&fields);
    dbus_message_iter_recurse(&fields, &list);
    std::uint32_t words[2] = {0, 0};
    for (int i = 0; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_UINT32; ++i) {
        const dbus_uint32_t word = basicOf<dbus_uint32_t>(&list);
        if (i < 2) words[i] = word;
    }
    item.states = stateBits(words[0], words[1]);
    return item;
}

}  // namespace

std::optional<std::uint32_t> uintOf(DBusMessage* reply) {
    dbus_uint32_t value = 0;
    if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID)) return std::nullopt;
    return value;
}

std::optional<QString> textReplied(DBusMessage* reply) {
    const char* text = nullptr;
    if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) return std::nullopt;
    return QString::fromUtf8(text);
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

std::optional<QHash<QByteArray, AtSpiItem>> itemsOf(DBusMessage* reply) {
    if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return std::nullopt;
    // Older bridges (Qt) list the children in each item: read those through GVariant.
    if (!dbus_message_has_signature(reply, currentItems)) return parseItems(bodyOf(reply));
    QHash<QByteArray, AtSpiItem> items;
    DBusMessageIter iter, array;
    dbus_message_iter_init(reply, &iter);
    dbus_message_iter_recurse(&iter, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
        AtSpiItem item = currentItem(&array);
        items.insert(item.path, std::move(item));
        dbus_message_iter_next(&array);
    }
    return items;
}

std::optional<AtSpiItem> announcedOf(DBusMessage* signal) {
    if (!signal || dbus_message_get_type(signal) != DBUS_MESSAGE_TYPE_SIGNAL ||
        !dbus_message_is_signal(signal, "org.a11y.atspi.Cache", "AddAccessible") ||
        !dbus_message_has_signature(signal, itemSignature))
        return std::nullopt;
    DBusMessageIter iter;
    dbus_message_iter_init(signal, &iter);
    AtSpiItem item = currentItem(&iter);
    if (item.path.isEmpty()) return std::nullopt;
    return item;
}

void readProperties(DBusMessage* reply, AtSpiItem& item) {
    forEachEntry(reply, [&item](const char* key, DBusMessageIter* value) {
        const int type = dbus_message_iter_get_arg_type(value);
        if (type == DBUS_TYPE_STRING) {
            const char* text = nullptr;
            dbus_message_iter_get_basic(value, &text);
            if (!qstrcmp(key, "Name")) item.name = QString::fromUtf8(text);
            else if (!qstrcmp(key, "Description")) item.description = QString::fromUtf8(text);
            else if (!qstrcmp(key, "AccessibleId")) {
                // Not every bridge lists it (Chromium's does not): without it, it is asked on its own.
                item.accessibleId = QString::fromUtf8(text);
                item.idKnown = true;
            }
        } else if (type == DBUS_TYPE_INT32 && !qstrcmp(key, "ChildCount")) {
            dbus_int32_t count = 0;
            dbus_message_iter_get_basic(value, &count);
            item.childCount = count;
        }
    });
}

}  // namespace Platform::Linux
