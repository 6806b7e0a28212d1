#pragma once

#include <cstdint>
#include <functional>

namespace Platform {

// System-wide key combinations. The handler runs on the main thread with the id of the combination pressed.
class HotKeys {
public:
    virtual ~HotKeys() = default;
    // false when the handler cannot be installed; then no combination can be registered.
    virtual bool install(std::function<void(std::uint32_t id)> handler) = 0;
    // Registers a virtual key code with EventFlags modifiers under `id`; false when another application
    // holds the combination or no handler is installed.
    virtual bool add(std::uint32_t id, std::uint16_t keyCode, std::uint64_t modifiers) = 0;
};

}  // namespace Platform
