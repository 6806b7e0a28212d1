#pragma once

// The command bar's transient notice: at most two lines on a card of radius 15; a click opens the log.

#include <QAbstractButton>

namespace Platform {
class Appearance;
}

namespace HUDParts {

class NoticePill : public QAbstractButton {
public:
    NoticePill(Platform::Appearance& appearance, QWidget* parent);

    void setNotice(const QString& text);
    QSize sizeHint() const override;
    static constexpr qreal radius = 15;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    static constexpr int maxText = 496;
    Platform::Appearance& appearance_;
};

}  // namespace HUDParts
