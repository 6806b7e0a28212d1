#pragma once

// The command bar's goal field: plain text, 1 to 6 lines high, Return submits (Shift+Return breaks the line).

#include <QTextEdit>

#include <functional>

namespace HUDParts {

class GoalField : public QTextEdit {
public:
    std::function<void()> submitted;
    std::function<void()> heightChanged;

    explicit GoalField(QWidget* parent);

    // Whether an input method is composing in the field (it shows marked text).
    bool composing() const;
    void fitHeight();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace HUDParts
