#pragma once

// Counts the keymap changes every X client is told about: XKB's map notifications of changed key symbols.

#include "Platform/Linux/X11Connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <utility>

namespace e2e {

class KeymapChanges {
public:
    KeymapChanges() : display_(Platform::Linux::openDisplay()) {
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        XkbQueryExtension(display_.get(), &opcode, &event_, &error, &major, &minor);
        XkbSelectEvents(display_.get(), XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        XSync(display_.get(), False);
    }
    // The changes seen since the last take(), so far.
    int changes() {
        drain();
        return counts().first;
    }
    // The changes since the last call, and the notifications a client of the core keyboard received for
    // them.
    std::pair<int, int> take() {
        drain();
        const auto figures = counts();
        perDevice_.clear();
        return figures;
    }

private:
    void drain() {
        XSync(display_.get(), False);
        while (XPending(display_.get())) {
            XEvent e;
            XNextEvent(display_.get(), &e);
            const auto* xkb = reinterpret_cast<const XkbEvent*>(&e);
            if (e.type == event_ && xkb->any.xkb_type == XkbMapNotify && (xkb->map.changed & XkbKeySymsMask))
                ++perDevice_[int(xkb->any.device)];
        }
    }
    // One change notifies every keyboard device (the core keyboard twice, each slave once): the fewest of
    // any device is the number of changes, the most what a client of the core keyboard received.
    std::pair<int, int> counts() const {
        int changes = perDevice_.empty() ? 0 : perDevice_.begin()->second, notified = 0;
        for (const auto& [device, count] : perDevice_) {
            changes = std::min(changes, count);
            notified = std::max(notified, count);
        }
        return {changes, notified};
    }

    Platform::Linux::DisplayHandle display_;
    int event_ = 0;
    std::map<int, int> perDevice_;
};

}  // namespace e2e
