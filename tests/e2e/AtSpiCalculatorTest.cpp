// gnome-calculator (GTK 4) through the accessibility backend: reading, pressing, hit testing, and the
// bulk snapshot agreeing with the live reads.

#include "AtSpiDesktop.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace AtSpiTest;

namespace {

class AtSpiCalculatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ax = new AtSpiAccessibility;
        if (missingDesktop(*ax).isEmpty()) calculator = new App(*ax, QStringLiteral("gnome-calculator"), {});
    }
    static void TearDownTestSuite() {
        delete calculator;
        calculator = nullptr;
        delete ax;
        ax = nullptr;
    }
    void SetUp() override {
        const QString missing = missingDesktop(*ax);
        if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(calculator && calculator->ready()) << "gnome-calculator did not appear in the accessibility tree";
    }

    // The keypad button whose title is `label` (GTK names them "2 2": the label, then the tooltip's).
    static AXUIElementRef button(const QString& label) {
        for (const Found& found : withRole(walk(*ax, calculator->window()), QStringLiteral("AXButton")))
            if (found.title == label || found.title.startsWith(label + QLatin1Char(' '))) return found.ref;
        return {};
    }

    static AXUIElementRef display() {
        for (const Found& found : withRole(walk(*ax, calculator->window()), QStringLiteral("AXTextArea")))
            if (ax->settable(found.ref, QStringLiteral("AXValue")).value_or(false)) return found.ref;
        return {};
    }

    static inline AtSpiAccessibility* ax = nullptr;
    static inline App* calculator = nullptr;
};

TEST_F(AtSpiCalculatorTest, KeypadButtonsAreLabelledButtonsInsideTheWindow) {
    const std::optional<QRectF> window = frame(*ax, calculator->window());
    ASSERT_TRUE(window);
    EXPECT_EQ(text(*ax, calculator->window(), QStringLiteral("AXRole")), QStringLiteral("AXWindow"));
    // GTK 4 reports extents relative to the window; the backend moves them onto the screen.
    EXPECT_GT(window->width(), 100);
    for (const QString& label : {QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("9"), QStringLiteral("+"),
                                 QStringLiteral("=")}) {
        const AXUIElementRef key = button(label);
        ASSERT_TRUE(key) << label.toStdString();
        const std::optional<QRectF> box = frame(*ax, key);
        ASSERT_TRUE(box) << label.toStdString();
        EXPECT_FALSE(box->isEmpty()) << label.toStdString();
        EXPECT_TRUE(window->adjusted(-10, -10, 10, 10).contains(*box)) << label.toStdString();
        EXPECT_EQ(ax->copy(key, QStringLiteral("AXEnabled")), std::optional<AXValue>(true));
    }
}

TEST_F(AtSpiCalculatorTest, PressingTwoPlusThreeEqualsShowsFive) {
    const AXUIElementRef shown = display();
    ASSERT_TRUE(shown);
    for (const QString& label : {QStringLiteral("C"), QStringLiteral("2"), QStringLiteral("+"), QStringLiteral("3"),
                                 QStringLiteral("=")}) {
        const AXUIElementRef key = button(label);
        if (!key && label == QLatin1String("C")) continue;  // nothing to clear on a fresh calculator
        ASSERT_TRUE(key) << label.toStdString();
        ASSERT_EQ(ax->perform(key, QStringLiteral("AXPress")), Platform::ActionOutcome::done) << label.toStdString();
        // A press lands a little after the call returns; wait for it before the next one.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_TRUE(eventually([&] { return text(*ax, shown, QStringLiteral("AXValue")).value_or(QString()).trimmed() == QLatin1String("5"); }, 5))
        << text(*ax, shown, QStringLiteral("AXValue")).value_or(QStringLiteral("<none>")).toStdString();
}

TEST_F(AtSpiCalculatorTest, HitTestAtAButtonCentreFindsThatButton) {
    for (const QString& label : {QStringLiteral("7"), QStringLiteral("=")}) {
        const AXUIElementRef key = button(label);
        ASSERT_TRUE(key);
        const std::optional<QRectF> box = frame(*ax, key);
        ASSERT_TRUE(box);
        const QPointF centre = box->center();
        AXUIElementRef hit = ax->elementAt(calculator->application(), centre.x(), centre.y());
        // The label inside the button may answer first; its parent is the button.
        for (int up = 0; hit && !(hit == key) && up < 4; ++up) {
            const std::optional<AXValue> parent = ax->copy(hit, QStringLiteral("AXParent"));
            const AXUIElementRef* next = parent ? std::get_if<AXUIElementRef>(&*parent) : nullptr;
            hit = next ? *next : AXUIElementRef();
        }
        EXPECT_TRUE(hit == key) << label.toStdString();
    }
    // From the system-wide element the search starts at the active window, the calculator's.
    const AXUIElementRef key = button(QStringLiteral("4"));
    ASSERT_TRUE(key);
    const QPointF centre = frame(*ax, key)->center();
    AXUIElementRef hit = ax->elementAt(ax->systemWide(), centre.x(), centre.y());
    for (int up = 0; hit && !(hit == key) && up < 4; ++up) {
        const std::optional<AXValue> parent = ax->copy(hit, QStringLiteral("AXParent"));
        const AXUIElementRef* next = parent ? std::get_if<AXUIElementRef>(&*parent) : nullptr;
        hit = next ? *next : AXUIElementRef();
    }
    EXPECT_TRUE(hit == key);
    // Outside every window there is nothing of the calculator's.
    EXPECT_FALSE(ax->elementAt(calculator->application(), 1910, 1070));
}

TEST_F(AtSpiCalculatorTest, SnapshotScopeAnswersAsTheLiveReadsDo) {
    int framed = 0;
    const std::vector<std::string> differences = scopeDifferences(*ax, calculator->window(), &framed);
    EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
    EXPECT_GT(framed, 20);
    // Elements handed out by the fetch still work live once the scope is gone.
    std::vector<Found> keys;
    {
        std::unique_ptr<Platform::SnapshotScope> scope = ax->beginSnapshot(calculator->window());
        ASSERT_TRUE(scope);
        keys = withRole(walk(*ax, calculator->window()), QStringLiteral("AXButton"));
    }
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(text(*ax, keys.back().ref, QStringLiteral("AXTitle")), keys.back().title);
    EXPECT_TRUE(frame(*ax, keys.back().ref));
}

TEST_F(AtSpiCalculatorTest, TrustFollowsTheBusSwitch) {
    auto enable = [](bool on) {
        return QProcess::execute(QStringLiteral("gdbus"),
                                 {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                  QStringLiteral("org.a11y.Bus"), QStringLiteral("--object-path"),
                                  QStringLiteral("/org/a11y/bus"), QStringLiteral("--method"),
                                  QStringLiteral("org.freedesktop.DBus.Properties.Set"), QStringLiteral("org.a11y.Status"),
                                  QStringLiteral("IsEnabled"), on ? QStringLiteral("<true>") : QStringLiteral("<false>")});
    };
    ASSERT_EQ(enable(false), 0);
    EXPECT_FALSE(ax->trusted());
    ASSERT_EQ(enable(true), 0);
    EXPECT_TRUE(ax->trusted());
}

TEST_F(AtSpiCalculatorTest, OwnProcessIsNeverOffered) {
    EXPECT_FALSE(ax->application(static_cast<std::int32_t>(QCoreApplication::applicationPid())));
    EXPECT_FALSE(ax->application(0));
}

}  // namespace
