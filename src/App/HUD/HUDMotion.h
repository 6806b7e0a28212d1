#pragma once

// How the command bar moves: the spring that carries its layout changes, and the fade (with or without a
// scale about the top centre) by which its parts appear and disappear.

#include <QGraphicsEffect>
#include <QVariantAnimation>

#include <chrono>

// A damped spring released from 0 towards 1. `response` is the period of its undamped swing in seconds;
// a damping fraction of 1 comes to rest without overshooting, one between 0 and 1 swings past the end.
class Spring {
public:
    Spring(double response, double dampingFraction);
    // The bar's spring: response 0.24 s, damping fraction 1.
    static Spring bar() { return {0.24, 1.0}; }

    // The position `seconds` after the release: 0 at the release, tending to 1.
    double value(double seconds) const;
    // How long until it stays within a thousandth of the end.
    std::chrono::milliseconds settling() const;

private:
    double omega_;  // the undamped angular frequency
    double zeta_;   // the damping fraction
};

// Runs a number from its start to its end value along a spring, for the spring's settling time.
class SpringAnimation : public QVariantAnimation {
public:
    explicit SpringAnimation(Spring spring, QObject* parent = nullptr);

protected:
    QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override;

private:
    Spring spring_;
};

// A part on its way in or out, drawn at `progress` (0 gone, 1 in place): its opacity is the progress, and
// its scale runs from `from` at 0 to 1 at 1 about its top centre (a `from` of 1 is a plain fade).
class Transition : public QGraphicsEffect {
public:
    explicit Transition(qreal from, QObject* parent = nullptr);

    qreal progress() const { return progress_; }
    void setProgress(qreal progress);
    qreal opacity() const;
    qreal scale() const;

protected:
    void draw(QPainter* painter) override;

private:
    qreal from_;
    qreal progress_ = 0;
};
