#include "Platform/Linux/AtSpiFillIn.h"

#include "Platform/Linux/AtSpiAnnounced.h"
#include "Platform/Linux/AtSpiBatch.h"
#include "Platform/Linux/AtSpiLevels.h"
#include "Platform/Linux/AtSpiReplies.h"
#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/AtSpiVisibleRows.h"

#include <atspi/atspi.h>

namespace Platform::Linux {

namespace {

// The element's role for the core, as far as the fetch tells it before the element's attributes: a text
// input may still turn out a search field instead of a text field.
QString roleOf(const AtSpiItem& item, const QHash<QByteArray, AtSpiItem>& all) {
    AtSpiRoles::Facts facts{item.role, item.states, item.name, QString(), -1, {}};
    if (AtSpiRoles::needsParent(item.role))
        if (const auto parent = all.constFind(item.parent); parent != all.cend()) facts.parentRole = parent->role;
    return AtSpiRoles::role(facts);
}

// Whether the walk reads more than role and children of the element: it records its role.
bool wantsExtras(const AtSpiItem& item, const QHash<QByteArray, AtSpiItem>& all) {
    return AtSpiRoles::needsName(item.role, item.states) || AtSpiRoles::recorded(roleOf(item, all));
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

// Asks for an element's role, states and Accessible properties (name, description, identifier, child
// count), the ones Cache.GetItems would have given.
void requestElement(AtSpiBatch& batch, QHash<QByteArray, AtSpiItem>& all, const QByteArray& path) {
    all[path].idKnown = false;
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

}  // namespace

bool fillIn(AtSpiBatch& batch, QHash<QByteArray, AtSpiItem>& all, const QByteArray& window, QPoint offset,
            bool windowCoordinates, const AtSpiPrefetch::Limits& limits, AtSpiAnnounced* announced) {
    const guint32 coordinates = windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    const AtSpiLevelCalls calls{
        [&](const QByteArray& path) { requestElement(batch, all, path); },
        [&](const QByteArray& path) {
            batch.call(path, accessibleInterface, "GetChildren", nullptr, "a(so)", [&all, path](DBusMessage* reply) {
                AtSpiItem& parent = all[path];
                parent.children = childPathsOf(reply);
                parent.childrenKnown = true;
            });
        },
        [&] {
            batch.wait();
            if (batch.ended()) return false;
            // Whatever the application announced while the calls ran (the elements their children lists
            // put on the bus) needs no asking.
            if (announced)
                for (const AtSpiItem& item : announced->take()) adoptAnnounced(all, item);
            return true;
        }};
    if (!fillLevels(all, window, limits, calls)) return false;

    // The attributes the walk reads beyond role and children, for the elements it records: the frame and
    // the identifier; the object attributes only where a placeholder or a DOM id can be (text inputs and
    // web content); the address of a web document.
    const std::vector<AtSpiReached> visited = reachable(all, window, limits);
    QHash<QByteArray, bool> webByPath;
    // For each managed row and everything below it, the row; for each row, its container.
    QHash<QByteArray, QByteArray> rowOf;
    QHash<QByteArray, std::vector<QByteArray>> rowsOf;
    for (const AtSpiReached& reached : visited) {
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

    // Rows known to lie outside the view; their extents are the placeholder, and nothing is asked of what
    // they hold.
    QSet<QByteArray> measured;
    const QSet<QByteArray> outside = hiddenRows(batch, all, rowsOf, coordinates, offset, measured);
    if (batch.ended()) return false;

    for (const AtSpiReached& reached : visited) {
        const QByteArray& path = reached.path;
        AtSpiItem& item = all[path];
        const bool document = item.role == ATSPI_ROLE_DOCUMENT_WEB;
        if (!document && !wantsExtras(item, all)) continue;
        if (limits.pagesOnly && !webByPath.value(path)) continue;
        item.extras = true;
        const auto row = rowOf.constFind(path);
        if (row != rowOf.cend() && outside.contains(*row)) item.extents.reset();
        else if (!measured.contains(path)) requestExtents(batch, all, path, coordinates, offset);
        if (limits.everyAttribute || webByPath.value(path) || textInput(item.role))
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
        // Kept from an earlier fetch unless an event named the element. An element without a text interface
        // answers with an error and keeps none.
        if (!item.textKnown && AtSpiRoles::textRead(roleOf(item, all))) {
            item.textKnown = true;
            item.text.reset();
            if (!item.interfacesKnown || (item.interfaces & InterfaceText))
                batch.call(path, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "s",
                           [&all, path](DBusMessage* reply) { all[path].text = textReplied(reply); });
        }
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

}  // namespace Platform::Linux
