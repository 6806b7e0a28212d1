#include "Platform/Linux/X11Capture.h"

#include <QPainter>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace Platform::Linux {

namespace {

struct ImageDeleter {
    void operator()(XImage* image) const {
        if (image) XDestroyImage(image);
    }
};
using ImageHandle = std::unique_ptr<XImage, ImageDeleter>;

QImage toQImage(XImage* image) {
    QImage out(image->width, image->height, QImage::Format_RGB32);
    const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                        image->green_mask == 0xff00 && image->blue_mask == 0xff &&
                        image->byte_order == (QSysInfo::ByteOrder == QSysInfo::LittleEndian ? LSBFirst : MSBFirst);
    for (int y = 0; y < image->height; ++y) {
        auto* line = reinterpret_cast<quint32*>(out.scanLine(y));
        if (direct) {
            // A 32-bit (ARGB) window's alpha is not part of what is on screen.
            std::memcpy(line, image->data + qsizetype(y) * image->bytes_per_line, size_t(image->width) * 4);
            for (int x = 0; x < image->width; ++x) line[x] |= 0xff000000u;
            continue;
        }
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            auto channel = [pixel](unsigned long mask) -> quint32 {
                if (mask == 0) return 0;
                int shift = 0;
                while (!((mask >> shift) & 1)) ++shift;
                const unsigned long max = mask >> shift;
                return quint32(((pixel & mask) >> shift) * 255 / max);
            };
            line[x] = 0xff000000u | (channel(image->red_mask) << 16) | (channel(image->green_mask) << 8) |
                      channel(image->blue_mask);
        }
    }
    return out;
}

}  // namespace

X11Capture::X11Capture(DisplayHandle display, std::function<QPoint()> origin)
    : x_(std::move(display)), origin_(std::move(origin)) {}

std::vector<WindowInfo> X11Capture::onScreenWindows() {
    const QPoint corner = origin_();
    std::lock_guard lock(mutex_);
    std::vector<WindowInfo> out;
    const auto stacking = x_.cardinals(x_.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    // The list runs bottom to top; callers want the front first.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        if (!x_.viewable(*it)) continue;
        const auto frame = x_.frame(*it);
        if (!frame) continue;  // gone since the list was read
        out.push_back({*it, x_.windowPid(*it), QRectF(frame->translated(-corner))});
    }
    return out;
}

QImage X11Capture::capture(const WindowInfo& window, QSize size) {
    if (size.isEmpty()) throw Error("empty capture size");
    std::lock_guard lock(mutex_);
    const auto frame = x_.frame(window.id);
    if (!frame || !x_.viewable(window.id)) throw Error("the window is no longer on screen");
    // The screen's pixels over the frame, decoration included. XGetImage fails for any part outside the
    // screen: take the visible part and leave the rest black.
    Display* d = x_.display();
    const QRect screen(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
    const QRect visible = frame->intersected(screen);
    if (visible.isEmpty()) throw Error("the window is outside the screen");

    ErrorTrap trap(d);
    ImageHandle image(XGetImage(d, x_.root(), visible.x(), visible.y(), unsigned(visible.width()),
                                unsigned(visible.height()), AllPlanes, ZPixmap));
    if (trap.sync() != 0 || !image) throw Error("the window could not be read");

    QImage whole(frame->size(), QImage::Format_RGB32);
    whole.fill(Qt::black);
    {
        QPainter painter(&whole);
        painter.drawImage(visible.topLeft() - frame->topLeft(), toQImage(image.get()));
    }
    if (whole.size() == size) return whole;
    return whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace Platform::Linux
