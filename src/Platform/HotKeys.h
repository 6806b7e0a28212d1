#pragma once

#include <cstdint>
#include <functional>

namespace Platform {

// System-wide key combinations.
class HotKeys {
public:
    // Runs on the main thread with the id of the combination: `down` true when it is pressed, false when
    // its key comes up. A key held down may be reported down again (auto-repeat) before it comes up.
    using Handler = std::function<void(std::uint32_t id, bool down)>;

    virtual ~HotKeys() = default;
    // false when the handler cannot be installed; then no combination can be registered.
    virtual bool install(Handler handler) = 0;
    // Registers a virtual key code with EventFlags modifiers under `id`; false when another application
    // holds the combination or no handler is installed.
    virtual bool add(std::uint32_t id, std::uint16_t keyCode, std::uint64_t modifiers) = 0;
};

}  // namespace Platform
