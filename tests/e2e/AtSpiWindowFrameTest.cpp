// Window frames and hit tests of real GTK 3 and GTK 4 windows: a window element has exactly the frame the
// window listing reports for it, its elements lie inside it, and the hit test at an element's centre finds
// that element (also below a GTK 3 notebook page, which reports no extents).

#include "AtSpiDesktop.h"
#include "LinuxSession.h"

#include "Platform/Linux/X11Capture.h"
#include "Platform/Linux/X11Screens.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <iostream>

using namespace AtSpiTest;
using namespace Platform::Linux;

namespace {

struct Application {
    const char* program;
    // Elements of this role are hit-tested at their centres.
    const char* hitRole;
};

class AtSpiWindowFrame : public ::testing::TestWithParam<Application> {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        const QString missing = missingDesktop(ax);
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        capture = std::make_unique<X11Capture>(openDisplay(), [this] { return screens.origin(); });
    }

    std::optional<QRectF> listed(std::int32_t pid) {
        std::optional<QRectF> frame;
        for (const Platform::WindowInfo& window : capture->onScreenWindows())
            if (window.ownerPid == pid) {
                EXPECT_FALSE(frame) << "more than one window of the application";
                frame = window.frame;
            }
        return frame;
    }

    // Whether `hit` is `element` or lies below it within four levels.
    bool within(AXUIElementRef hit, const AXUIElementRef& element) {
        for (int up = 0; hit && up <= 4; ++up) {
            if (hit == element) return true;
            const std::optional<AXValue> parent = ax.copy(hit, QStringLiteral("AXParent"));
            const AXUIElementRef* next = parent ? std::get_if<AXUIElementRef>(&*parent) : nullptr;
            hit = next ? *next : AXUIElementRef();
        }
        return false;
    }

    AtSpiAccessibility ax;
    X11Screens screens{openDisplay()};
    std::unique_ptr<X11Capture> capture;
};

TEST_P(AtSpiWindowFrame, WindowHasTheListedFrameAndItsElementsLieInsideAndAreHit) {
    App app(ax, QString::fromLatin1(GetParam().program), {});
    ASSERT_TRUE(app.ready()) << GetParam().program << " did not appear in the accessibility tree";
    e2e::Started stop(app.pid(), SIGKILL);

    std::optional<QRectF> window, inList;
    // The window manager may still be placing the window when it first appears.
    ASSERT_TRUE(eventually([&] {
        window = frame(ax, app.window());
        inList = listed(app.pid());
        return window && inList && *window == *inList;
    }, 5)) << (window ? QStringLiteral("%1,%2 %3x%4").arg(window->x()).arg(window->y()).arg(window->width())
                                   .arg(window->height()).toStdString() : std::string("no frame"));
    // Inside a snapshot scope too.
    {
        std::unique_ptr<Platform::SnapshotScope> scope = ax.beginSnapshot(app.window());
        ASSERT_TRUE(scope);
        EXPECT_EQ(frame(ax, app.window()), window);
    }

    int framed = 0, hits = 0;
    qint64 slowest = 0;  // microseconds
    std::vector<std::string> outside, missed;
    const std::vector<Found> all = walk(ax, app.window());
    for (const Found& element : all) {
        if (element.ref == app.window()) continue;
        const std::optional<QRectF> box = frame(ax, element.ref);
        // Hidden widgets (menus not open, a scrolled-out part) have no frame or an empty one.
        if (!box || box->isEmpty() || !window->intersects(*box)) continue;
        ++framed;
        // GTK 4 places boxes a pixel or three off (its header bar starts at -1,-1); centres stay inside.
        if (!window->adjusted(-4, -4, 4, 4).contains(*box) || !window->contains(box->center()))
            outside.push_back(element.role.toStdString() + " " + element.title.toStdString());
        if (element.role != QLatin1String(GetParam().hitRole)) continue;
        ++hits;
        const QPointF centre = box->center();
        QElapsedTimer timer;
        timer.start();
        const AXUIElementRef hit = ax.elementAt(app.application(), float(centre.x()), float(centre.y()));
        slowest = std::max(slowest, timer.nsecsElapsed() / 1000);
        if (!within(hit, element.ref))
            missed.push_back(element.role.toStdString() + " " + element.title.toStdString());
    }
    std::cout << "[measure] " << GetParam().program << ": " << framed << " framed elements, " << hits
              << " hit-tested, slowest hit test " << slowest / 1000.0 << " ms\n";
    EXPECT_GT(framed, 5);
    EXPECT_GT(hits, 0);
    EXPECT_TRUE(outside.empty()) << ::testing::PrintToString(outside);
    EXPECT_TRUE(missed.empty()) << ::testing::PrintToString(missed);
}

INSTANTIATE_TEST_SUITE_P(Toolkits, AtSpiWindowFrame,
                         ::testing::Values(Application{"gnome-calculator", "AXButton"},
                                           Application{"mousepad", "AXTextArea"}),
                         [](const auto& info) { return std::string(info.param.program) == "mousepad" ? "Gtk3Editor" : "Gtk4Calculator"; });

}  // namespace
