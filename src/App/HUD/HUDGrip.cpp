#include "App/HUD/HUDGrip.h"

#include "App/HUD/HUDPanel.h"

#include <QMouseEvent>

HUDGrip::HUDGrip(QWidget* parent) : QWidget(parent) {
    setToolTip(QStringLiteral("拖动悬浮栏"));
    setCursor(Qt::OpenHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);
}

HUDPanel* HUDGrip::panel() const { return dynamic_cast<HUDPanel*>(window()); }

void HUDGrip::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (HUDPanel* bar = panel()) bar->dragHUD(*event);
}

void HUDGrip::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (HUDPanel* bar = panel()) bar->dragMoved(*event);
}

void HUDGrip::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (HUDPanel* bar = panel()) bar->dragEnded(*event);
}
