#include "App/Emergency.h"

#include "Core/NotificationCenter.h"
#include "Platform/HotKeys.h"
#include "Platform/Input.h"

namespace {
constexpr std::uint16_t escapeKey = 53;
constexpr std::uint16_t spaceKey = 49;
}  // namespace

Emergency::Emergency(Platform::HotKeys* hotKeys) {
    if (!hotKeys || !hotKeys->install(&Emergency::handle)) return;
    if (hotKeys->add(stopId, escapeKey, EventFlags::command | EventFlags::shift)) ref = stopId;
    if (hotKeys->add(hudId, spaceKey, EventFlags::control)) hudRef = hudId;
}

void Emergency::handle(std::uint32_t id) {
    NotificationCenter::defaultCenter().post(id == hudId ? toggleHUD : emergencyStop);
}
