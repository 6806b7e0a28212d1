#pragma once

// The command bar's running layout: the animated mark above the status pill, overlapping it by 6 points;
// the mark carries the drag grip, the pill the status (a click opens the log) and the stop button.

#include <QAbstractButton>
#include <QWidget>

class Beacon;
class FrostCard;
class GlyphButton;
class HUDGrip;

namespace Platform {
class Appearance;
}

namespace HUDParts {

class RunningView : public QWidget {
public:
    RunningView(Platform::Appearance& appearance, QWidget* parent);

    void setStatus(const QString& shown);
    QSize sizeHint() const override { return size(); }

    class StatusButton : public QAbstractButton {
    public:
        explicit StatusButton(QWidget* parent);

    protected:
        void paintEvent(QPaintEvent*) override;
    };

    FrostCard* pill;
    StatusButton* status;
    GlyphButton* stop;
    Beacon* beacon;
    HUDGrip* grip;
};

}  // namespace HUDParts
