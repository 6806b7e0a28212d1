// Snapshots of a real application through the Linux backend: the walk, its privacy rules and the bulk
// prefetch against what AT-SPI really serves.

#include "AtSpiDesktop.h"
#include "LinuxSession.h"

#include "Core/PerceptionEngine.h"
#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/X11Workspace.h"
#include "Platform/Services.h"

#include <QElapsedTimer>

#include <iostream>
#include <limits>

using namespace Platform;
using namespace Platform::Linux;

namespace {

class PerceptionDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        const QString missing = AtSpiTest::missingDesktop(ax);
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        directory = std::make_unique<DesktopDirectory>(qEnvironmentVariable("XDG_DATA_HOME"),
                                                       QStringList{u"/usr/share"_qs}, u"zh_CN.UTF-8"_qs);
        workspace = std::make_unique<X11Workspace>(openDisplay(), *directory);
        Services s = Platform::services();
        s.accessibility = &ax;
        s.workspace = workspace.get();
        scope = std::make_unique<ScopedServices>(s);
    }

    // Launches the application and waits until a snapshot of it shows nodes.
    SceneState launch(const QString& id, std::optional<e2e::Started>& started) {
        const auto location = workspace->urlForApplication(id);
        if (!location) return {};
        const RunningApplication app = workspace->openApplication(*location);
        started.emplace(app.pid);
        SceneState s;
        AtSpiTest::eventually([&] {
            s = engine.snapshot();
            return s.pid == app.pid && !s.nodes.empty();
        });
        return s;
    }

    AtSpiAccessibility ax;
    std::unique_ptr<DesktopDirectory> directory;
    std::unique_ptr<X11Workspace> workspace;
    std::unique_ptr<ScopedServices> scope;
    PerceptionEngine engine;
};

}  // namespace

TEST_F(PerceptionDesktop, CalculatorSnapshotRecordsItsVisibleKeypad) {
    std::optional<e2e::Started> started;
    const SceneState first = launch(u"org.gnome.Calculator"_qs, started);
    ASSERT_FALSE(first.nodes.empty()) << "no snapshot of gnome-calculator";

    SceneState s;
    qint64 fastest = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        s = engine.snapshot();
        fastest = std::min(fastest, timer.elapsed());
    }
    std::cout << "[measure] gnome-calculator snapshot: " << s.nodes.size() << " nodes, fastest of 5 " << fastest
              << " ms\n";

    EXPECT_EQ(s.bundle, u"org.gnome.Calculator"_qs);
    ASSERT_TRUE(s.window);
    EXPECT_FALSE(s.sensitive);
    const std::optional<QRectF> window = AtSpiTest::frame(ax, *s.window);
    ASSERT_TRUE(window);
    int keys = 0;
    for (const Node& n : s.nodes) {
        EXPECT_GE(n.depth, 1);
        EXPECT_LE(n.depth, 35);
        if (n.role != u"AXButton"_qs) continue;
        for (const QString& digit : {u"1"_qs, u"5"_qs, u"9"_qs})
            if (n.label == digit || n.label.startsWith(digit + u' ')) {
                ++keys;
                ASSERT_TRUE(n.rect);
                EXPECT_TRUE(n.visible);
                EXPECT_TRUE(window->intersects(*n.rect));
            }
    }
    EXPECT_EQ(keys, 3);

    const QStringList lines = s.observation().split(u'\n');
    EXPECT_EQ(lines.first(), s.name);
    EXPECT_LE(lines.size(), 65);
    EXPECT_TRUE(lines.size() > 1 && lines[1].contains(u"[x,y,w,h]=["_qs)) << s.observation().toStdString();
}

TEST_F(PerceptionDesktop, EditorTextAreaComesFirstInTheObservation) {
    std::optional<e2e::Started> started;
    const SceneState s = launch(u"org.xfce.mousepad"_qs, started);
    ASSERT_FALSE(s.nodes.empty()) << "no snapshot of mousepad";
    const QStringList lines = s.observation().split(u'\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(u"AXTextArea"_qs)) << s.observation().toStdString();
}
