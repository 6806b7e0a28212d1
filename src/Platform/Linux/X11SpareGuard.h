#pragma once

// The spare keycodes typing remaps belong to the whole X server: a process that ends while typing must put
// them back. This guard does so on the ways out that can be caught after the instances' own destructors:
// SIGTERM, SIGINT and a lost X connection. The signal is then delivered as it would have been.

#include <functional>

namespace Platform::Linux::SpareGuard {

// Registers a restore action for one typing instance; the returned id removes it.
int add(std::function<void()> restore);
void remove(int id);

}  // namespace Platform::Linux::SpareGuard
