#pragma once

#include "Platform/Linux/AtSpiGlib.h"

namespace Platform::Linux {

// The settings of `schema` when both it and its `key` are installed, else none: g_settings_new aborts the
// process for a schema that is not installed, and reading a key it lacks aborts as well.
GRef<GSettings> settingsWithKey(const char* schema, const char* key);

}  // namespace Platform::Linux
