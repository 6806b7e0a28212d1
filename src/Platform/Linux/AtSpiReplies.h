#pragma once

// Readers of the D-Bus replies a bulk fetch gets, straight from the libdbus message.

#include "Platform/Linux/AtSpiGlib.h"
#include "Platform/Linux/AtSpiItem.h"

namespace Platform::Linux {

std::optional<std::uint32_t> uintOf(DBusMessage* reply);
// The string of a reply of one string (Text.GetText); nullopt when the reply is not one.
std::optional<QString> textReplied(DBusMessage* reply);
// The states of a GetState reply; 0 when the reply is not one.
std::uint64_t statesOf(DBusMessage* reply);
// The frame of a GetExtents reply plus `offset`.
std::optional<QRect> extentsOf(DBusMessage* reply, QPoint offset);
// The object paths of a GetChildren reply.
std::vector<QByteArray> childPathsOf(DBusMessage* reply);
// The string entries of an a{ss} or a{sv} reply (variants holding other types are left out).
QHash<QString, QString> stringEntriesOf(DBusMessage* reply);
// The items of a Cache.GetItems reply, by object path; nullopt when the reply is not one.
std::optional<QHash<QByteArray, AtSpiItem>> itemsOf(DBusMessage* reply);
std::optional<QHash<QByteArray, AtSpiItem>> parseItems(const GVariantPtr& reply);
// The item of a Cache.AddAccessible signal (the layout GetItems lists them in); nullopt for another message.
std::optional<AtSpiItem> announcedOf(DBusMessage* signal);
// The Accessible properties of one element (GetAll): name, description, child count and, where the bridge
// lists it, the identifier.
void readProperties(DBusMessage* reply, AtSpiItem& item);

}  // namespace Platform::Linux
