#pragma once

#include <QString>

namespace Platform::Linux {

// The icon theme the desktop names (GNOME's "icon-theme" interface setting) when it is installed, else
// "Adwaita" when that is installed, else "" (Qt's own theme stays). Installed means an index.theme under
// icons/ in one of the data folders or in ~/.icons.
QString desktopIconTheme();

}  // namespace Platform::Linux
