#include "App/Emergency.h"

#include "Core/NotificationCenter.h"
#include "Platform/HotKeys.h"
#include "Platform/Input.h"

namespace {
constexpr std::uint16_t escapeKey = 53;
constexpr std::uint16_t spaceKey = 49;
}  // namespace

Emergency::Emergency(Platform::HotKeys* hotKeys) {
    const auto handler = [self = std::weak_ptr<Emergency*>(self_)](std::uint32_t id, bool down) {
        if (const auto alive = self.lock()) (*alive)->handle(id, down);
    };
    if (!hotKeys || !hotKeys->install(handler)) return;
    if (hotKeys->add(stopId, escapeKey, EventFlags::command | EventFlags::shift)) ref = stopId;
    if (hotKeys->add(hudId, spaceKey, EventFlags::control)) hudRef = hudId;
}

void Emergency::handle(std::uint32_t id, bool down) {
    if (!down) {
        held_.erase(id);
        return;
    }
    if (!held_.insert(id).second) return;
    NotificationCenter::defaultCenter().post(id == hudId ? toggleHUD : emergencyStop);
}
