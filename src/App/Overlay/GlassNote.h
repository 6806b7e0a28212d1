#pragma once

#include <QColor>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <optional>

// The frosted card of the status banner and of a mark's label: a coloured accent bar, a heading and an
// optional second line.
class GlassNote : public QWidget {
public:
    explicit GlassNote(const QRect& frame, QWidget* parent = nullptr);

    // Lays out and fills the card; a detail's line breaks become spaces. Hides QWidget::update().
    void update(const QString& heading, const std::optional<QString>& detail, const QColor& color);

    struct Label {
        QString text;
        QRect frame;  // in the card, y downward
        bool visible = true;
    };
    QRect accentFrame() const { return accentFrame_; }
    QColor accentColor() const { return accentColor_; }
    const Label& heading() const { return heading_; }
    const Label& sub() const { return sub_; }

    // Fades the card with the mark that holds it.
    void setOpacity(qreal opacity);
    // The pixels a window without compositing keeps, in the card's coordinates.
    QRegion drawnRegion() const;

    static QFont headingFont();
    static QFont subFont();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius() const;

    QRect accentFrame_;
    QColor accentColor_;
    Label heading_;
    Label sub_;
    qreal opacity_ = 1.0;
    mutable std::optional<QRegion> region_;
};
