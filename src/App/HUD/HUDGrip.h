#pragma once

// The command bar's drag handle: a press on it drags the bar when its window is the command bar; anywhere
// else the press does nothing and goes no further.

#include <QWidget>

class HUDGrip : public QWidget {
    Q_OBJECT
public:
    explicit HUDGrip(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class HUDPanel* panel() const;
};
