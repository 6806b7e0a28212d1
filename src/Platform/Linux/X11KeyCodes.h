#pragma once

// The core speaks the virtual key codes of a US keyboard (36 Return, 53 Escape, ...); X speaks keysyms.
// One fixed table translates both ways.

#include <cstdint>
#include <optional>

namespace Platform::Linux {

// The keysym a virtual key code stands for; Command becomes Control, as Linux shortcuts use it.
std::optional<unsigned long> keysymForKeyCode(std::uint16_t keyCode);
// The virtual key code of a keysym (its unshifted form); nullopt for keys the table does not know.
std::optional<std::uint16_t> keyCodeForKeysym(unsigned long keysym);

}  // namespace Platform::Linux
