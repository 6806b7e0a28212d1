#pragma once

namespace Platform {

// The desktop's accessibility display preferences. Read afresh at every call, so a change in the desktop's
// settings takes effect at the next animation or redraw.
class Appearance {
public:
    virtual ~Appearance() = default;
    // Animations should be replaced by jumps and fades left out; false when the desktop does not say.
    virtual bool reduceMotion() = 0;
    // Translucent materials should be drawn opaque; false when the desktop does not say.
    virtual bool reduceTransparency() = 0;
};

}  // namespace Platform
