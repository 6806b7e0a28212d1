#pragma once

#include <QString>

#include <cstdint>

namespace Platform::Linux::AtSpiRoles {

// What the role mapping looks at for one element. `role` is an AtspiRole, `states` has bit n set for
// AtspiStateType n.
struct Facts {
    int role = 0;
    std::uint64_t states = 0;
    QString name;
    QString placeholder;
    int parentRole = -1;
    bool operator==(const Facts&) const = default;
};

bool has(std::uint64_t states, int state);

// Whether the mapping of `role` depends on more than the role itself (states, name, placeholder, parent).
bool needsName(int role);
bool needsParent(int role);

QString role(const Facts& facts);
// "AXSecureTextField" for password text; empty when the element has no subrole.
QString subrole(const Facts& facts);

// The roles the snapshot walk records; elements of other roles only need role and children.
bool recorded(const QString& axRole);

}  // namespace Platform::Linux::AtSpiRoles
