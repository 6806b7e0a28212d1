#pragma once

// The screens the command bar and the approval card place themselves on: each screen's geometry and its
// available geometry (without panels and docks), in global points with the origin at the primary screen's
// top-left, primary first. The desktop's own comes from Qt; tests give their own layouts.

#include <QObject>
#include <QPoint>
#include <QRect>

#include <optional>
#include <vector>

class HUDScreens : public QObject {
    Q_OBJECT
public:
    struct Screen {
        QRect geometry;
        QRect available;
    };

    virtual std::vector<Screen> screens() const = 0;
    virtual QPoint pointer() const = 0;

    // The screen holding most of `frame`; none when it lies on no screen.
    std::optional<Screen> holding(const QRect& frame) const;
    // The first screen whose geometry contains `point`; none when none does.
    std::optional<Screen> containing(QPoint point) const;
    std::optional<Screen> primary() const;

signals:
    // A screen came, went or changed its geometry or available geometry.
    void changed();
};

// The desktop's screens through QGuiApplication.
class DesktopScreens final : public HUDScreens {
    Q_OBJECT
public:
    explicit DesktopScreens(QObject* parent = nullptr);
    std::vector<Screen> screens() const override;
    QPoint pointer() const override;

private:
    void watch(class QScreen* screen);
};
