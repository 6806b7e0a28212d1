#include "LinuxSession.h"

#include <X11/Xlib.h>

namespace e2e {

std::vector<unsigned int> keysDown(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<unsigned int> down;
    for (unsigned int code = 0; code < 256; ++code)
        if ((keys[code / 8] >> (code % 8)) & 1) down.push_back(code);
    return down;
}

std::vector<unsigned int> keysDown() {
    Platform::Linux::X11Connection x(Platform::Linux::openDisplay());
    return keysDown(x.display());
}

}  // namespace e2e
