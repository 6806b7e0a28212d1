#include "Platform/Linux/X11Capture.h"

#include <QPainter>
#include <QtMath>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>

#include <cstring>
#include <thread>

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
    : x_(std::move(display)), origin_(std::move(origin)) {
    int eventBase = 0, errorBase = 0;
    hasShape_ = XShapeQueryExtension(x_.display(), &eventBase, &errorBase);
}

bool X11Capture::takesInput(XWindow window, QPoint corner, QPoint at) {
    if (!hasShape_) return true;
    const QPoint inside = at - corner;
    // An unshaped window answers its whole area.
    for (const int kind : {ShapeBounding, ShapeInput}) {
        int count = 0, ordering = 0;
        XPointer<XRectangle> rects(XShapeGetRectangles(x_.display(), window, kind, &count, &ordering));
        bool holds = false;
        for (int i = 0; rects && i < count && !holds; ++i) {
            const XRectangle& r = rects.get()[i];
            holds = QRect(r.x, r.y, r.width, r.height).contains(inside);
        }
        if (!holds) return false;
    }
    return true;
}

std::optional<WindowInfo> X11Capture::windowAt(QPointF point) {
    const QPoint corner = origin_();
    std::lock_guard lock(mutex_);
    Display* d = x_.display();
    const QPoint at = QPoint(qFloor(point.x()), qFloor(point.y())) + corner;
    ErrorTrap trap(d);  // windows may go while they are read
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, x_.root(), &root, &parent, &children, &count)) throw Error("the window tree could not be read");
    XPointer<Window> owned(children);
    const auto clients = x_.cardinals(x_.root(), "_NET_CLIENT_LIST", XA_WINDOW);
    // The children run bottom to top.
    for (unsigned int i = count; i-- > 0;) {
        const Window w = children[i];
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
        const QPoint inside(a.x + a.border_width, a.y + a.border_width);
        const QRect box(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
        if (!box.contains(at) || !takesInput(w, inside, at)) continue;
        // A managed window sits in the window manager's frame; an unmanaged one stands for itself.
        XWindow client = w;
        for (const unsigned long c : clients)
            if (topLevel(c) == w) client = c;
        return WindowInfo{client, x_.windowPid(client), QRectF(box.translated(-corner))};
    }
    return std::nullopt;
}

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

XWindow X11Capture::topLevel(XWindow window) {
    Display* d = x_.display();
    for (XWindow w = window;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return window;
        XPointer<Window> owned(children);
        if (parent == 0 || parent == root) return w;
        w = parent;
    }
}

QImage X11Capture::capture(const WindowInfo& window, QSize size) {
    if (size.isEmpty()) throw Error("empty capture size");
    std::lock_guard lock(mutex_);
    const auto frame = x_.frame(window.id);
    if (!frame || !x_.viewable(window.id)) throw Error("the window is no longer on screen");
    Display* d = x_.display();

    // The window's own pixels, never those of a window stacked above it: the server keeps them in an
    // off-screen pixmap once the window is redirected (a compositing manager has done so already; without
    // one the server composites the redirected window itself).
    ErrorTrap trap(d);
    const XWindow top = topLevel(window.id);
    XWindowAttributes attributes{};
    int left = 0, topY = 0;
    Window child = 0;
    if (!XGetWindowAttributes(d, top, &attributes) ||
        !XTranslateCoordinates(d, top, x_.root(), 0, 0, &left, &topY, &child) || trap.sync() != 0)
        throw Error("the window could not be read");
    if (!redirected_.count(top)) {
        XCompositeRedirectWindow(d, top, CompositeRedirectAutomatic);
        if (trap.sync() != 0) throw Error("the window could not be redirected");
        redirected_.insert(top);
        // The new pixmap starts as a copy of the screen, covered parts included: ask the window manager and
        // the application to paint the whole window into it.
        XClearArea(d, top, 0, 0, 0, 0, True);
        if (top != window.id) XClearArea(d, window.id, 0, 0, 0, 0, True);
        XSync(d, False);
        std::this_thread::sleep_for(firstPaint);
    }
    const Pixmap pixmap = XCompositeNameWindowPixmap(d, top);
    ImageHandle image;
    if (trap.sync() == 0 && pixmap) {
        image.reset(XGetImage(d, pixmap, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                              ZPixmap));
        XFreePixmap(d, pixmap);
    }
    if (trap.sync() != 0 || !image) {
        redirected_.erase(top);  // a reused id, or a window that went meanwhile
        throw Error("the window could not be read");
    }
    // A pixmap has no visual of its own: its pixels are in the window's.
    image->red_mask = attributes.visual->red_mask;
    image->green_mask = attributes.visual->green_mask;
    image->blue_mask = attributes.visual->blue_mask;

    // The frame within the top-level window; anything of it outside that window stays black.
    const QRect inTop = frame->translated(-left, -topY);
    const QRect visible = inTop.intersected(QRect(0, 0, attributes.width, attributes.height));
    if (visible.isEmpty()) throw Error("the window could not be read");
    QImage whole(frame->size(), QImage::Format_RGB32);
    whole.fill(Qt::black);
    {
        QPainter painter(&whole);
        painter.drawImage(visible.topLeft() - inTop.topLeft(), toQImage(image.get()), visible);
    }
    if (whole.size() == size) return whole;
    return whole.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace Platform::Linux
