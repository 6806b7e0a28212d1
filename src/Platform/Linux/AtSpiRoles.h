#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace Platform::Linux::AtSpiRoles {

// What the role mapping looks at for one element. `role` is an AtspiRole, `states` has bit n set for
// AtspiStateType n, `attributes` are the element's object attributes (only those of text inputs matter).
struct Facts {
    int role = 0;
    std::uint64_t states = 0;
    QString name;
    QString placeholder;
    int parentRole = -1;
    QHash<QString, QString> attributes;
    bool operator==(const Facts&) const = default;
};

bool has(std::uint64_t states, int state);

// A single-line text input: an entry, or editable single-line text (how GTK 3 and GTK 4 expose theirs).
bool entryLike(int role, std::uint64_t states);

// Whether the mapping depends on the element's name, placeholder and object attributes (a text input may be
// a search field), or on its parent's role.
bool needsName(int role, std::uint64_t states);
bool needsParent(int role);

// A top-level window or dialog of an application.
bool toplevel(int role);
// Roles whose value is their checked state.
bool checkable(int role);
// Enabled for the core: AT-SPI's enabled or sensitive state.
bool enabled(std::uint64_t states);
// A text input's placeholder among its object attributes; nullopt when it names none.
std::optional<QString> placeholderIn(const QHash<QString, QString>& attributes);

QString role(const Facts& facts);
// "AXSecureTextField" for password text; empty when the element has no subrole.
QString subrole(const Facts& facts);

// The roles the snapshot walk records; elements of other roles only need role and children.
bool recorded(const QString& axRole);
// The recorded roles whose text the snapshot walk reads as their value: static texts and text inputs.
bool textRead(const QString& axRole);

}  // namespace Platform::Linux::AtSpiRoles
