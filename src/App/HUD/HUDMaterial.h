#pragma once

// The translucent material behind the command bar's cards. Without a way to blur what lies behind a
// window, the material is a translucent fill in the material's tone: the HUD-window material in a dark
// scheme, the popover material in a light one.

#include <QColor>

namespace HUDMaterial {

enum class Material { popover = 6, hudWindow = 13 };

Material material(bool dark);
QColor fill(Material material);
inline constexpr double cornerRadius = 18;

}  // namespace HUDMaterial
