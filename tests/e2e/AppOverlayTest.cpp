// The program's overlay as a person meets it on the headless desktop: manual annotation turned on from the
// bar leaves the bar usable, with and without a compositing manager; on a desktop that Qt scales, the
// model's marks and the pointer land on the X pixels the model named.

#include "e2e/AppRun.h"

#include "Platform/Linux/X11WindowShape.h"

using nlohmann::json;

namespace {

using e2e::AppRun, e2e::allow, e2e::barTitle;

const QString annotateOn = QStringLiteral("手动批注"), annotateOff = QStringLiteral("结束批注");

class AppAnnotation : public AppRun, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        AppRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (GetParam()) {
            compositor = std::make_unique<OverlayDesktop::Compositor>(shape);
            ASSERT_TRUE(compositor->running()) << "xcompmgr did not take the compositing selection";
        } else {
            ASSERT_FALSE(shape.compositing()) << "a compositing manager is already running";
        }
    }
    void TearDown() override {
        app.stop();
        compositor.reset();
    }

    // The pointer moved to `at` as a hand moves it, without a button.
    void hover(QPointF at) {
        XTestFakeMotionEvent(app.x().display(), -1, qRound(at.x()), qRound(at.y()), CurrentTime);
        XSync(app.x().display(), False);
    }

    // Turns manual annotation on as a person does: the pointer over the bar brings up its tools button,
    // which opens the row with "手动批注".
    void annotate() {
        const auto goal = widgets->shownCenter(barTitle, QString(), QStringLiteral("任务指令"));
        ASSERT_TRUE(goal) << widgets->dump().toStdString();
        hover(*goal);
        const auto tools = cardButton(QStringLiteral("更多工具"), 10);
        ASSERT_TRUE(tools) << widgets->dump().toStdString();
        user.click(*tools);
        const auto on = cardButton(annotateOn, 10);
        ASSERT_TRUE(on) << widgets->dump().toStdString();
        user.click(*on);
        ASSERT_TRUE(cardButton(annotateOff, 10)) << "annotation did not come on";
        ASSERT_TRUE(e2e::waitFor([&] { return overlayWindows() > 0; }, 5000)) << "no overlay on the screen";
    }

    // The program's windows over the whole screen that are on it: the overlay's.
    int overlayWindows() {
        Display* d = app.x().display();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, app.x().root(), &root, &parent, &children, &count)) return 0;
        int found = 0;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (app.x().windowPid(children[i]) != app.pid() || !XGetWindowAttributes(d, children[i], &a)) continue;
            if (a.map_state == IsViewable && a.override_redirect && a.width >= DisplayWidth(d, DefaultScreen(d)))
                ++found;
        }
        if (children) XFree(children);
        return found;
    }

    Platform::Linux::X11WindowShape shape{Platform::Linux::openDisplay()};
    std::unique_ptr<OverlayDesktop::Compositor> compositor;
};

TEST_P(AppAnnotation, AnnotationTurnedOnFromTheBarEndsWithAClickOnItsButton) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    ASSERT_NO_FATAL_FAILURE(annotate());
    const auto off = cardButton(annotateOff, 10);
    ASSERT_TRUE(off);
    user.click(*off);
    EXPECT_TRUE(cardButton(annotateOn, 5)) << "the click on 结束批注 left annotation on";
    // Nothing was drawn where the button was: with no ink alive the overlay goes.
    EXPECT_TRUE(e2e::waitFor([&] { return overlayWindows() == 0; }, 5000)) << "the click left ink behind";
}

INSTANTIATE_TEST_SUITE_P(Compositing, AppAnnotation, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithCompositor" : "WithoutCompositor"; });

// The program with Qt scaling its windows by the factor given: the model's coordinates stay X pixels.
class ScaledAppRun : public AppRun, public ::testing::WithParamInterface<int> {};

TEST_P(ScaledAppRun, MarksAndThePointerLandOnTheXPixelsTheModelNamed) {
    scale = GetParam();
    environment[QStringLiteral("QT_SCALE_FACTOR")] = QString::number(GetParam());
    ASSERT_NO_FATAL_FAILURE(startBoth());
    const auto seven = keyCentre(QStringLiteral("7 7"));
    ASSERT_TRUE(seven);
    const auto mark = [&](int x, int y) {
        decide("mark_screen", {{"x", x}, {"y", y}, {"width", 200}, {"height", 100}, {"style", "rectangle"},
                               {"color", "#E01010"}, {"label", "这里"}, {"stroke", 8}, {"seconds", 60}});
    };
    mark(260, 380);
    mark(1500, 850);  // in the bottom-right quarter, beyond Qt's logical size of the screen at scale 2
    decide("click_coordinate", {{"x", qRound(seven->x())}, {"y", qRound(seven->y())}});
    // A run ends moments after its last key: the last decision waits until the pointer has been seen where
    // the click went (or 20 s).
    std::atomic<bool> seen{false};
    {
        ModelServer::Reply finish = ModelServer::stream(ModelServer::callEvents(
            "finish_task", {{"step", 3}, {"evidence", "显示屏显示 7"}, {"purpose", "结束"}, {"expected", "结束"}}, 100));
        finish.body.insert(finish.body.begin(), ModelServer::Hook([&seen] { AtSpiTest::eventually([&] { return seen.load(); }, 20); }));
        server.enqueue(std::move(finish));
    }
    ASSERT_NO_FATAL_FAILURE(submit(QStringLiteral("mark two places and press 7")));

    const auto at = cardButton(allow, 20);
    ASSERT_TRUE(at) << "no card; status " << statuses.join(QStringLiteral(" → ")).toStdString();
    user.click(*at);
    ASSERT_TRUE(until([&] { return display() == QStringLiteral("7"); }, 10))
        << "the card's 允许 did not answer or the click missed the key; display "
        << display().value_or(QString()).toStdString();
    // The pointer rests where the click went.
    EXPECT_TRUE(e2e::waitFor([&] { return arrowPixels(OverlayDesktop::screenImage(), *seven) > 40; }, 3000))
        << "the pointer is not on the key at " << seven->x() << "," << seven->y();
    seen = true;
    ASSERT_TRUE(until([&] { return statuses.back() == QStringLiteral("已完成"); }, 20))
        << statuses.join(QStringLiteral(" → ")).toStdString() << "\n" << logs().join(u'\n').toStdString();
    EXPECT_FALSE(logs().join(u'\n').contains(QStringLiteral("标记不在屏幕内或已达数量上限")))
        << logs().join(u'\n').toStdString();

    // Each rectangle's line in its colour on the X pixels of its edges, three pixels in from the middle of
    // the line (the line's thin white core lies on the edge itself).
    const QImage screen = OverlayDesktop::screenImage();
    for (const QPoint corner : {QPoint(260, 380), QPoint(1500, 850)}) {
        for (const QPoint p : {corner + QPoint(3, 50), corner + QPoint(100, 3), corner + QPoint(197, 50)}) {
            const QColor seen = screen.pixelColor(p);
            EXPECT_GT(seen.red(), 180) << p.x() << "," << p.y() << " " << seen.name().toStdString();
            EXPECT_LT(seen.green(), 70) << p.x() << "," << p.y() << " " << seen.name().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scale, ScaledAppRun, ::testing::Values(1, 2),
                         [](const auto& info) { return "Factor" + std::to_string(info.param); });

}  // namespace
