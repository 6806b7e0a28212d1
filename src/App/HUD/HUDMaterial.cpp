#include "App/HUD/HUDMaterial.h"

namespace HUDMaterial {

Material material(bool dark) { return dark ? Material::hudWindow : Material::popover; }

QColor fill(Material material) {
    switch (material) {
    case Material::hudWindow: return QColor(28, 28, 30, 222);
    case Material::popover: return QColor(246, 246, 248, 232);
    }
    return QColor(246, 246, 248, 232);
}

}  // namespace HUDMaterial
