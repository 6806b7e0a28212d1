#pragma once

// What the command bar's and the card's tests share: screens a test lays out, and a log of the callbacks
// the bar called.

#include "App/HUD/HUDContract.h"
#include "App/HUD/HUDScreens.h"
#include "Platform/WindowHints.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QStringList>
#include <QWidget>

#include <set>

namespace HudTest {

class FakeScreens final : public HUDScreens {
public:
    std::vector<Screen> layout{{QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048)}};
    QPoint at{100, 100};

    std::vector<Screen> screens() const override { return layout; }
    QPoint pointer() const override { return at; }
    void change(std::vector<Screen> screens) {
        layout = std::move(screens);
        emit changed();
    }
};

// Records the windows marked to stay in view; the compositing answer is the test's.
struct RecordedHints final : Platform::WindowHints {
    std::vector<std::uintptr_t> marked;
    bool composited = false;
    void keepInView(std::uintptr_t window) override { marked.push_back(window); }
    bool compositing() override { return composited; }
};

// Every action the bar called, in order, as "submit", "setMode guide", "input text" ...
struct Calls {
    QStringList log;

    HUDActions actions() {
        return HUDActions([this] { log << QStringLiteral("submit"); }, [this] { log << QStringLiteral("stop"); },
                          [this](RunMode mode) { log << QStringLiteral("setMode ") + rawValue(mode); },
                          [this] { log << QStringLiteral("toggleManualAnnotate"); },
                          [this] { log << QStringLiteral("toggleVoice"); }, [this] { log << QStringLiteral("clearMarks"); },
                          [this] { log << QStringLiteral("openSettings"); });
    }
    std::function<void(const QString&)> onInputChange() {
        return [this](const QString& text) { log << QStringLiteral("input ") + text; };
    }
};

inline void mouse(QWidget* target, QEvent::Type type, QPointF global, Qt::MouseButtons buttons = Qt::LeftButton) {
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent event(type, local, global, Qt::LeftButton, buttons, {});
    QCoreApplication::sendEvent(target, &event);
}

inline void click(QWidget* target) {
    const QPointF centre = target->mapToGlobal(QPointF(target->width() / 2.0, target->height() / 2.0));
    mouse(target, QEvent::MouseButtonPress, centre);
    mouse(target, QEvent::MouseButtonRelease, centre, Qt::NoButton);
}

// The distinct advances of the ten digits in `font`: one when its digits are monospaced.
inline std::set<qreal> digitAdvances(const QFont& font) {
    const QFontMetricsF metrics(font);
    std::set<qreal> advances;
    for (char digit = '0'; digit <= '9'; ++digit) advances.insert(metrics.horizontalAdvance(QLatin1Char(digit)));
    return advances;
}

template <typename W = QWidget>
W* named(QWidget& root, const QString& accessibleName) {
    for (W* child : root.findChildren<W*>())
        if (child->accessibleName() == accessibleName) return child;
    return nullptr;
}

}  // namespace HudTest
