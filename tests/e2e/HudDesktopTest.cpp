// The command bar and the approval card on the headless desktop, used as a person would: shown without
// taking the focus from the window the user works in, typed into after a click, answered by a click.

#include "App/HUD/ApprovalPanel.h"
#include "App/HUD/HUDContent.h"
#include "App/HUD/HUDPanel.h"
#include "Platform/Linux/X11Connection.h"
#include "Platform/Linux/X11Input.h"
#include "Platform/Linux/X11Screens.h"
#include "Platform/Linux/X11WindowHints.h"
#include "Platform/Linux/X11WindowShape.h"
#include "Platform/Sim/SimAppearance.h"
#include "e2e/LinuxSession.h"
#include "e2e/OverlayDesktop.h"
#include "support/Events.h"

#include <QMouseEvent>
#include <QPushButton>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace Platform::Linux;

namespace {

constexpr std::uint16_t returnKey = 36, escapeKey = 53;

class HudDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DESKTOP();
        e2e::qtApp();
        screens = std::make_unique<X11Screens>(openDisplay());
        input = std::make_unique<X11Input>(openDisplay(), [this] { return screens->origin(); });
        x = std::make_unique<X11Connection>(openDisplay());
        ASSERT_TRUE(input->available());

        // The window the user works in.
        host = std::make_unique<QWidget>();
        host->setWindowTitle(QStringLiteral("host"));
        host->setGeometry(200, 500, 500, 300);
        host->show();
        host->activateWindow();
        ASSERT_TRUE(e2e::waitFor([&] { return x->activeWindow() == host->winId(); }))
            << "the host window never became active";
    }

    // Clicks at a global point through XTest, as the pointer would.
    void clickAt(QPointF at) {
        input->postSystemWide(mouseEvent(EventType::mouseMoved, at));
        input->postSystemWide(mouseEvent(EventType::leftMouseDown, at));
        input->postSystemWide(mouseEvent(EventType::leftMouseUp, at));
    }
    void clickOn(QWidget* widget) { clickAt(widget->mapToGlobal(QPointF(widget->width() / 2.0, widget->height() / 2.0))); }

    void press(std::uint16_t code) {
        input->postSystemWide(keyEvent(EventType::keyDown, code));
        input->postSystemWide(keyEvent(EventType::keyUp, code));
    }

    // Types on a thread of its own while this one keeps the bar's event loop turning, as a person's typing
    // reaches a running application.
    bool type(const QString& text, const std::function<bool()>& arrived) {
        std::thread typist([&] {
            InputEvent down = keyEvent(EventType::keyDown, 0), up = keyEvent(EventType::keyUp, 0);
            down.unicode = up.unicode = text;
            input->postSystemWide(down);
            input->postSystemWide(up);
        });
        const bool done = e2e::waitFor(arrived, 8000);
        typist.join();
        return done;
    }

    // Index in the window manager's stacking order, bottom first; -1 when not listed.
    long stackIndex(unsigned long window) {
        const auto order = x->cardinals(x->root(), "_NET_CLIENT_LIST_STACKING", 33 /* XA_WINDOW */);
        const auto at = std::find(order.begin(), order.end(), window);
        return at == order.end() ? -1 : static_cast<long>(at - order.begin());
    }

    bool mapped(QWidget& window) {
        return e2e::waitFor([&] { return window.isVisible() && x->viewable(window.winId()) && stackIndex(window.winId()) >= 0; });
    }

    std::unique_ptr<X11Screens> screens;
    std::unique_ptr<X11Input> input;
    std::unique_ptr<X11Connection> x;
    std::unique_ptr<QWidget> host;  // made once the application is
    Sim::SimAppearance appearance;
    QStringList calls;
};

}  // namespace

TEST_F(HudDesktop, BarShowsWithoutFocusTakesTypingAfterAClickSubmitsAndHidesOnEsc) {
    HUDPanel bar(HUDActions([&] { calls << QStringLiteral("submit"); }, [&] { calls << QStringLiteral("stop"); },
                            [&](RunMode mode) { calls << QStringLiteral("setMode ") + rawValue(mode); }, [] {}, [] {},
                            [] {}, [] {}),
                 [&](const QString& text) { calls << QStringLiteral("input ") + text; }, appearance);
    bar.show();
    ASSERT_TRUE(mapped(bar));
    e2e::waitFor([] { return false; }, 300);
    EXPECT_EQ(x->activeWindow(), host->winId()) << "showing the bar took the focus";
    EXPECT_FALSE(bar.isActiveWindow());

    clickOn(bar.content().field());
    ASSERT_TRUE(e2e::waitFor([&] { return bar.content().field()->hasFocus(); })) << "a click did not focus the field";

    ASSERT_TRUE(type(QStringLiteral("open calc "), [&] { return bar.viewModel().input() == QStringLiteral("open calc "); }))
        << bar.viewModel().input().toStdString();
    ASSERT_TRUE(type(QStringLiteral("打开计算器"), [&] { return bar.viewModel().input() == QStringLiteral("open calc 打开计算器"); }))
        << bar.viewModel().input().toStdString();

    // Giving up the focus, as a run's start does, hands the keyboard back to the user's window.
    ASSERT_TRUE(e2e::waitFor([&] { return x->activeWindow() == bar.winId(); }));
    bar.resignFocus();
    EXPECT_TRUE(e2e::waitFor([&] { return x->activeWindow() == host->winId(); })) << "the focus did not go back";
    EXPECT_TRUE(bar.isVisible());
    clickOn(bar.content().field());
    ASSERT_TRUE(e2e::waitFor([&] { return bar.content().field()->hasFocus(); }));

    calls.clear();
    press(returnKey);
    ASSERT_TRUE(e2e::waitFor([&] { return calls.contains(QStringLiteral("submit")); }));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("input open calc 打开计算器"), QStringLiteral("setMode 代操"),
                                  QStringLiteral("submit")}));

    press(escapeKey);
    EXPECT_TRUE(e2e::waitFor([&] { return !bar.isVisible(); })) << "Esc did not hide the bar";
}

TEST_F(HudDesktop, CardStaysAboveTheBarAndAnswersAClickWithoutTakingTheFocus) {
    HUDPanel bar(appearance);
    bar.show();
    ASSERT_TRUE(mapped(bar));
    ApprovalPanel card(appearance);
    std::vector<bool> answers;
    card.present(QStringLiteral("点击“保存”"), 15, &bar, [&](bool allowed) { answers.push_back(allowed); });
    ASSERT_TRUE(mapped(card));
    EXPECT_LT(stackIndex(bar.winId()), stackIndex(card.winId()));
    EXPECT_GT(card.geometry().top(), bar.geometry().top());

    // Raising the bar again leaves the card above it.
    bar.show();
    e2e::waitFor([] { return false; }, 300);
    EXPECT_LT(stackIndex(bar.winId()), stackIndex(card.winId()));

    QPushButton* allow = nullptr;
    for (QPushButton* button : card.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("允许") && button->isVisible()) allow = button;
    ASSERT_NE(allow, nullptr);
    clickOn(allow);
    ASSERT_TRUE(e2e::waitFor([&] { return !answers.empty(); })) << "the click did not answer";
    e2e::waitFor([] { return false; }, 300);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_FALSE(card.isVisible());
    EXPECT_EQ(x->activeWindow(), host->winId()) << "the click on the card moved the focus";
}

// An ordinary window that notes where it was pressed, in global coordinates.
class PressRecorder : public QWidget {
public:
    std::vector<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent* event) override { presses.push_back(event->globalPosition().toPoint()); }
};

TEST_F(HudDesktop, ClicksBesideTheCardsRoundedRectReachTheWindowBelowWhileItsButtonsStillAnswer) {
    X11WindowShape shape(openDisplay());
    X11WindowHints hints(openDisplay(), shape);
    // The shadow's margin exists only where a compositing manager blends it.
    OverlayDesktop::Compositor compositor(shape);
    ASSERT_TRUE(compositor.running()) << "xcompmgr did not take the compositing selection";
    ApprovalPanel card(appearance, nullptr, std::chrono::seconds(1), &hints, &shape);
    std::vector<bool> answers;
    const auto present = [&] {
        card.present(QStringLiteral("点击“保存”"), 15, nullptr, [&](bool allowed) { answers.push_back(allowed); });
        return mapped(card);
    };
    ASSERT_TRUE(present());
    const QRect frame = card.cardFrame();
    ASSERT_EQ(card.geometry(), frame.adjusted(-12, -12, 12, 12)) << "no margin for the shadow";

    PressRecorder below;
    below.setWindowTitle(QStringLiteral("below"));
    below.setGeometry(card.geometry().adjusted(-40, -40, 40, 40));
    below.show();
    ASSERT_TRUE(mapped(below));
    card.dismiss();
    ASSERT_TRUE(present());  // over the window below again
    ASSERT_LT(stackIndex(below.winId()), stackIndex(card.winId()));
    ASSERT_EQ(card.cardFrame(), frame);

    struct Case {
        const char* name;
        QPoint at;
    };
    const std::vector<Case> cases{
        {"the shadow's margin left of the card", QPoint(frame.left() - 6, frame.center().y())},
        {"the shadow's margin below the card", QPoint(frame.center().x(), frame.bottom() + 8)},
        {"the card's top-left corner, outside its curve", frame.topLeft() + QPoint(1, 1)},
        {"the card's bottom-right corner, outside its curve", frame.bottomRight() - QPoint(1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        below.presses.clear();
        clickAt(c.at);
        ASSERT_TRUE(e2e::waitFor([&] { return !below.presses.empty(); })) << "the click did not reach the window below";
        EXPECT_LE((below.presses.front() - c.at).manhattanLength(), 1);
        EXPECT_TRUE(card.isVisible());
        EXPECT_TRUE(answers.empty());
    }

    QPushButton* allow = nullptr;
    for (QPushButton* button : card.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("允许") && button->isVisible()) allow = button;
    ASSERT_NE(allow, nullptr);
    below.presses.clear();
    clickOn(allow);
    ASSERT_TRUE(e2e::waitFor([&] { return !answers.empty(); })) << "the click on 允许 did not answer";
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_TRUE(below.presses.empty());
}

namespace {

// The window's _NET_WM_STATE atoms by name.
QStringList states(X11Connection& x, unsigned long window) {
    QStringList names;
    for (unsigned long atom : x.cardinals(window, "_NET_WM_STATE", 4 /* XA_ATOM */)) {
        char* name = XGetAtomName(x.display(), atom);
        if (name) names << QString::fromLatin1(name);
        XFree(name);
    }
    return names;
}

void sendToRoot(X11Connection& x, unsigned long window, const char* type, long value) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = value;
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x.display());
}

}  // namespace

TEST_F(HudDesktop, BarAndCardStayOnEveryWorkspaceAboveOrdinaryWindowsAndOutOfTheTaskBar) {
    X11WindowShape shape(openDisplay());
    X11WindowHints hints(openDisplay(), shape);
    HUDPanel bar(appearance, nullptr, &hints);
    ApprovalPanel card(appearance, nullptr, std::chrono::seconds(1), &hints);
    // The state marks the window manager knows (openbox has no STICKY state: every desktop is its sticky).
    QStringList marks;
    const auto supported = x->cardinals(x->root(), "_NET_SUPPORTED", 4 /* XA_ATOM */);
    for (const char* mark : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                             "_NET_WM_STATE_ABOVE"})
        if (std::find(supported.begin(), supported.end(), x->atom(mark)) != supported.end())
            marks << QString::fromLatin1(mark);
    ASSERT_TRUE(marks.contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
    const auto marked = [&](QWidget& window) {
        return e2e::waitFor([&] {
            const QStringList now = states(*x, window.winId());
            return std::all_of(marks.begin(), marks.end(), [&](const QString& m) { return now.contains(m); }) &&
                   // Xlib hands 32-bit items over in a long, sign-extended.
                   (x->cardinal(window.winId(), "_NET_WM_DESKTOP", 6 /* XA_CARDINAL */).value_or(0) & 0xFFFFFFFFul) ==
                       0xFFFFFFFFul;
        });
    };

    bar.show();
    ASSERT_TRUE(mapped(bar));
    EXPECT_TRUE(marked(bar)) << states(*x, bar.winId()).join(QLatin1Char(' ')).toStdString();
    // The window manager drops the marks of a hidden window; the next showing sets them again.
    bar.toggle();
    ASSERT_TRUE(e2e::waitFor([&] { return !x->viewable(bar.winId()); }));
    bar.toggle();
    ASSERT_TRUE(mapped(bar));
    EXPECT_TRUE(marked(bar)) << states(*x, bar.winId()).join(QLatin1Char(' ')).toStdString();
    card.present(QStringLiteral("点击“保存”"), 15, &bar, [](bool) {});
    ASSERT_TRUE(mapped(card));
    EXPECT_TRUE(marked(card)) << states(*x, card.winId()).join(QLatin1Char(' ')).toStdString();

    // On another workspace the user's window goes away; the bar and the card stay.
    if (x->cardinal(x->root(), "_NET_NUMBER_OF_DESKTOPS", 6).value_or(1) < 2) {
        sendToRoot(*x, x->root(), "_NET_NUMBER_OF_DESKTOPS", 2);
        ASSERT_TRUE(e2e::waitFor([&] { return x->cardinal(x->root(), "_NET_NUMBER_OF_DESKTOPS", 6).value_or(1) >= 2; }));
    }
    sendToRoot(*x, x->root(), "_NET_CURRENT_DESKTOP", 1);
    ASSERT_TRUE(e2e::waitFor([&] { return x->cardinal(x->root(), "_NET_CURRENT_DESKTOP", 6) == 1ul; }));
    EXPECT_TRUE(e2e::waitFor([&] { return !x->viewable(host->winId()); })) << "the user's window stayed";
    EXPECT_TRUE(x->viewable(bar.winId()));
    EXPECT_TRUE(x->viewable(card.winId()));
    sendToRoot(*x, x->root(), "_NET_CURRENT_DESKTOP", 0);
    ASSERT_TRUE(e2e::waitFor([&] { return x->viewable(host->winId()); }));

    // Above an ordinary window that takes the focus.
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.setGeometry(bar.geometry().adjusted(-50, -20, 50, 200));
    other.show();
    other.activateWindow();
    ASSERT_TRUE(e2e::waitFor([&] { return x->activeWindow() == other.winId(); }));
    e2e::waitFor([] { return false; }, 200);
    EXPECT_GT(stackIndex(bar.winId()), stackIndex(other.winId()));
    EXPECT_GT(stackIndex(card.winId()), stackIndex(other.winId()));
    card.dismiss();
}
