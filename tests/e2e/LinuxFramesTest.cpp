#include "LinuxSession.h"

#include "Core/Attribute.h"
#include "Core/PerceptionEngine.h"
#include "Core/Scene.h"
#include "Platform/Linux/LinuxDesktop.h"
#include "Platform/Platform.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace Platform;
using namespace Platform::Linux;

namespace {

// Capture finds a window by its exact frame, so the listed frame must be the one accessibility reports,
// here for a GTK 3 window that the window manager decorates.
class LinuxFrames : public ::testing::TestWithParam<const char*> {};

TEST_P(LinuxFrames, ListedFrameIsTheAccessibilityFrame) {
    REQUIRE_DESKTOP();
    e2e::qtApp();
    LinuxDesktop desktop(0x5eed);
    ASSERT_TRUE(desktop.available());
    desktop.install();
    QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), QStringLiteral("org.xfce.mousepad.preferences.file"), QStringLiteral("session-restore"),
                                        QStringLiteral("never")});
    const auto location = services().workspace->urlForApplication(QString::fromUtf8(GetParam()));
    ASSERT_TRUE(location);
    const RunningApplication app = services().workspace->openApplication(*location);
    e2e::Started started(app.pid, SIGKILL);

    PerceptionEngine engine;
    SceneState scene;
    std::optional<QRectF> accessible, listed;
    ASSERT_TRUE(e2e::waitFor([&] {
        scene = engine.snapshot();
        if (scene.pid != app.pid || !scene.window) return false;
        accessible = Attribute::frame(*scene.window);
        listed.reset();
        for (const WindowInfo& window : services().capture->onScreenWindows())
            if (window.ownerPid == app.pid) listed = window.frame;
        return accessible && listed && *accessible == *listed;
    }, 10000)) << "accessibility " << (accessible ? accessible->x() : -1) << "," << (accessible ? accessible->y() : -1)
               << " " << (accessible ? accessible->width() : -1) << "x" << (accessible ? accessible->height() : -1)
               << " listed " << (listed ? listed->x() : -1) << "," << (listed ? listed->y() : -1) << " "
               << (listed ? listed->width() : -1) << "x" << (listed ? listed->height() : -1);
}

INSTANTIATE_TEST_SUITE_P(Applications, LinuxFrames, ::testing::Values("org.xfce.mousepad"));

}  // namespace
