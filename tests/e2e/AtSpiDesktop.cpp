#include "AtSpiDesktop.h"

#include "Platform/Linux/X11Connection.h"

#include <X11/Xlib.h>

namespace AtSpiTest {

void parkPointer() {
    const Platform::Linux::DisplayHandle display = Platform::Linux::openDisplay();
    if (!display) return;
    const int screen = DefaultScreen(display.get());
    XWarpPointer(display.get(), None, RootWindow(display.get(), screen), 0, 0, 0, 0,
                 DisplayWidth(display.get(), screen) - 1, DisplayHeight(display.get(), screen) - 1);
    XSync(display.get(), False);
}

}  // namespace AtSpiTest
