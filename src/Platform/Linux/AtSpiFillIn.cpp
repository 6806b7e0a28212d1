#include "Platform/Linux/AtSpiFillIn.h"

#include "Platform/Linux/AtSpiAnnounced.h"
#include "Platform/Linux/AtSpiBatch.h"
#include "Platform/Linux/AtSpiReplies.h"
#include "Platform/Linux/AtSpiRoles.h"
#include "Platform/Linux/AtSpiVisibleRows.h"

#include <atspi/atspi.h>

#include <algorithm>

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

// Asks for an element's role, states and Accessible properties (name, description, identifier, child
// count), the ones Cache.GetItems would have given.
void requestElement(AtSpiBatch& batch, QHash<QByteArray, AtSpiItem>& all, const QByteArray& path) {
    AtSpiItem& item = all[path];
    item.stale = false;
    item.idKnown = false;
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
    // Level by level, one round trip each: the elements of the level that are missing or stale, and the
    // children lists the level lacks, which name the next level. An element whose child count is 0 needs
    // no list; the rows of a list the toolkit manages (GTK 3's cells) are hardly ever anything but leaves,
    // so theirs is asked only once their count says they have children, in a second round trip.
    const guint32 coordinates = windowCoordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    const auto requestChildren = [&](const QByteArray& path) {
        batch.call(path, accessibleInterface, "GetChildren", nullptr, "a(so)", [&all, path](DBusMessage* reply) {
            AtSpiItem& parent = all[path];
            parent.children = childPathsOf(reply);
            parent.childrenKnown = true;
        });
    };
    // Whatever the application announced while the last calls ran (the elements their children lists put
    // on the bus) needs no asking.
    const auto adopt = [&] {
        if (announced)
            for (const AtSpiItem& item : announced->take()) adoptAnnounced(all, item);
    };
    if (all[window].stale) requestElement(batch, all, window);
    if (!all[window].childrenKnown) requestChildren(window);
    batch.wait();
    if (batch.ended()) return false;
    adopt();
    for (int depth = 1; depth < limits.maxDepth; ++depth) {
        std::vector<QByteArray> level;
        for (const Reached& reached : reachable(all, window, limits)) {
            if (reached.depth != depth) continue;
            const QByteArray& child = reached.path;
            level.push_back(child);
            const bool managed = AtSpiRoles::has(all[reached.parent].states, ATSPI_STATE_MANAGES_DESCENDANTS);
            AtSpiItem& item = all[child];
            if (item.path.isEmpty() || item.stale) {
                item.path = child;
                requestElement(batch, all, child);
            }
            item.parent = reached.parent;
            item.index = reached.index;
            if (!item.childrenKnown && item.childCount != 0 && !managed) requestChildren(child);
        }
        if (level.empty()) break;
        batch.wait();
        if (batch.ended()) return false;
        adopt();
        bool more = false;
        for (const QByteArray& path : level)
            if (const AtSpiItem& item = all[path]; !item.childrenKnown) {
                requestChildren(path);
                more = true;
            }
        if (!more) continue;
        batch.wait();
        if (batch.ended()) return false;
        adopt();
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
        if (limits.pagesOnly && !webByPath.value(path)) continue;
        item.extras = true;
        const auto row = rowOf.constFind(path);
        if (row != rowOf.cend() && outside.contains(*row)) item.extents.reset();
        else if (!measured.contains(path)) requestExtents(path);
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
