#pragma once

// What an application announces while a fetch of its tree listens. GTK 4 puts an accessible on the bus
// only once someone asks for it (a children list names it), and announces each one it puts there with
// Cache.AddAccessible, the item as GetItems would list it: a fetch that hears those needs not ask each
// new element for its role, states and properties.

#include "Platform/Linux/AtSpiItem.h"

#include <dbus/dbus.h>

#include <QByteArray>
#include <QHash>
#include <QSet>

namespace Platform::Linux {

class AtSpiAnnounced {
public:
    // Listens on `connection`, a connection to the accessibility bus, for what the application `name`
    // announces. Nothing is heard with an empty name (a connection to the application's own socket).
    AtSpiAnnounced(DBusConnection* connection, const QByteArray& name);
    ~AtSpiAnnounced();
    AtSpiAnnounced(const AtSpiAnnounced&) = delete;
    AtSpiAnnounced& operator=(const AtSpiAnnounced&) = delete;

    // What is announced from now on is kept. Called as the reply to a call sent after the listening began
    // comes in (Cache.GetItems): what was announced before it, a fetch of before may have left unheard on
    // the connection, and that reply lists it anyway.
    void open() { open_ = true; }
    // The items announced since open() and not taken yet, by object path.
    QHash<QByteArray, AtSpiItem> take();
    // The paths of every item take() gave.
    const QSet<QByteArray>& taken() const { return taken_; }

private:
    static DBusHandlerResult filter(DBusConnection* connection, DBusMessage* message, void* data);

    DBusConnection* connection_;
    QByteArray name_;
    QByteArray rule_;
    bool filtering_ = false;
    bool open_ = false;
    QHash<QByteArray, AtSpiItem> heard_;
    QSet<QByteArray> taken_;
};

// Takes what `announced` says of an element into `all`: its own facts (role, states, name, description,
// child count, interfaces) as they are now; where the walk reached it and the children list fetched for
// it stay, unless its child count no longer matches that list.
void adoptAnnounced(QHash<QByteArray, AtSpiItem>& all, const AtSpiItem& announced);

}  // namespace Platform::Linux
