#pragma once

#include "Platform/Linux/AtSpiGlib.h"

namespace Platform::Linux {

// The desktop session's shared GDBus connection (the one libsecret uses too), with exit-on-close turned
// off: GLib would otherwise end the whole process when the bus goes away. Null when the bus cannot be
// reached. Every use of the shared connection goes through here, since GLib opens a new one, exiting on
// close again, after the old one closed.
GRef<GDBusConnection> sessionBus();

// Turns exit-on-close off for a connection GLib handed to a library.
void keepProcessOnClose(GDBusConnection* connection);

}  // namespace Platform::Linux
