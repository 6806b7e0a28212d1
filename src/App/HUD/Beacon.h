#pragma once

// The animated mark the command bar shows while a run is active: a six-lobed bloom that sways and breathes
// about 24 times a second, still under Reduce Motion. 55 x 55 points; hidden from accessibility.

#include <QImage>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

namespace Platform {
class Appearance;
}

class Beacon : public QWidget {
    Q_OBJECT
public:
    struct Pose {
        double rotation;       // degrees, of the bloom alone
        double scale;          // of the whole mark
        double glyphOpacity;   // of the pointer glyph

        bool operator==(const Pose&) const = default;
    };

    explicit Beacon(Platform::Appearance& appearance, QWidget* parent = nullptr);

    // The pose at a phase between -1 and 1.
    static Pose pose(double phase);
    // sin(3 t) at `secondsSinceReference` (seconds since 2001-01-01); 0 under Reduce Motion.
    static double phase(double secondsSinceReference, bool still);
    // The phase of the frame being drawn.
    double currentPhase() const;
    // The bloom's outline in the frame being drawn, in the mark's coordinates: its blurred rim spills a
    // little past it.
    QPainterPath outline() const;

signals:
    // A new frame is on its way.
    void posed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    const QImage& bloom(qreal ratio);

    Platform::Appearance& appearance_;
    QTimer timer_;
    bool stillDrawn_ = false;
    QImage bloom_;  // the four bloom layers, drawn once per pixel ratio
};
