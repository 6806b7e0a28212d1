#pragma once

// A plain (bezel-less) button that draws one glyph of the symbol table, optionally on a filled circle or
// on a Frost card. It never takes keyboard focus, so clicking it leaves the goal field's focus alone.

#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace Platform {
class Appearance;
}

class GlyphButton : public QAbstractButton {
public:
    using Colour = std::function<QColor(const QPalette&)>;

    GlyphButton(QSize hitArea, qreal glyphSize, QWidget* parent = nullptr);
    // A button of the bar: `symbol` in the primary colour, with its help text and accessible name.
    static GlyphButton* make(QSize hitArea, qreal glyphSize, const QString& symbol, const QString& help,
                             const QString& name, QWidget* parent);

    void setSymbol(const QString& symbol, Colour colour);
    const QString& symbol() const { return symbol_; }
    // A filled circle of `diameter` behind the glyph.
    void setCircle(qreal diameter, Colour fill);
    // A Frost card of `radius` behind the glyph.
    void setFrost(qreal radius, Platform::Appearance& appearance);

    QSize sizeHint() const override { return hitArea_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize hitArea_;
    qreal glyphSize_;
    QString symbol_;
    Colour colour_;
    qreal circle_ = 0;
    Colour circleFill_;
    qreal frostRadius_ = 0;
    Platform::Appearance* appearance_ = nullptr;
};
