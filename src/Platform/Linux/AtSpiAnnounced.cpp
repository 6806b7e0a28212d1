#include "Platform/Linux/AtSpiAnnounced.h"

#include "Platform/Linux/AtSpiReplies.h"

namespace Platform::Linux {

AtSpiAnnounced::AtSpiAnnounced(DBusConnection* connection, const QByteArray& name)
    : connection_(connection), name_(name) {
    if (name_.isEmpty()) return;
    if (!dbus_connection_add_filter(connection_, &AtSpiAnnounced::filter, this, nullptr)) return;
    filtering_ = true;
    rule_ = "type='signal',sender='" + name_ +
            "',path='/org/a11y/atspi/cache',interface='org.a11y.atspi.Cache',member='AddAccessible'";
    // Not waited for: the bus takes it before any call sent after it.
    dbus_bus_add_match(connection_, rule_.constData(), nullptr);
}

AtSpiAnnounced::~AtSpiAnnounced() {
    if (!filtering_) return;
    dbus_connection_remove_filter(connection_, &AtSpiAnnounced::filter, this);
    // Sent now, so that announcements stop piling up on a connection nobody reads until the next fetch.
    dbus_bus_remove_match(connection_, rule_.constData(), nullptr);
    dbus_connection_flush(connection_);
}

QHash<QByteArray, AtSpiItem> AtSpiAnnounced::take() {
    QHash<QByteArray, AtSpiItem> items;
    items.swap(heard_);
    for (auto item = items.cbegin(); item != items.cend(); ++item) taken_.insert(item.key());
    return items;
}

DBusHandlerResult AtSpiAnnounced::filter(DBusConnection*, DBusMessage* message, void* data) {
    auto* self = static_cast<AtSpiAnnounced*>(data);
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL || !dbus_message_has_sender(message, self->name_.constData()))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    std::optional<AtSpiItem> item = announcedOf(message);
    if (!item) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (self->open_) self->heard_.insert(item->path, std::move(*item));
    return DBUS_HANDLER_RESULT_HANDLED;
}

void adoptAnnounced(QHash<QByteArray, AtSpiItem>& all, const AtSpiItem& announced) {
    AtSpiItem& item = all[announced.path];
    item.path = announced.path;
    if (item.parent.isEmpty()) item.parent = announced.parent;
    if (item.index < 0) item.index = announced.index;
    item.childCount = announced.childCount;
    item.role = announced.role;
    item.states = announced.states;
    item.interfaces = announced.interfaces;
    item.interfacesKnown = true;
    item.name = announced.name;
    item.description = announced.description;
    item.listed = true;
    item.stale = false;
    if (item.childCount == 0) {
        item.children.clear();
        item.childrenKnown = true;
    } else if (item.childrenKnown && item.childCount > 0 && static_cast<int>(item.children.size()) != item.childCount) {
        item.children.clear();
        item.childrenKnown = false;
    }
}

}  // namespace Platform::Linux
