#include "App/HUD/HUDGoalField.h"

#include "App/HUD/HUDStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QTextBlock>
#include <QtMath>

namespace HUDParts {

GoalField::GoalField(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFont(HUDStyle::systemFont(13.5, QFont::Medium));
    setPlaceholderText(QStringLiteral("Control computer"));
    setAccessibleName(QStringLiteral("任务指令"));
    setTabChangesFocus(true);
    // Focus comes from a click into the field, never from the window being activated.
    setFocusPolicy(Qt::ClickFocus);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    fitHeight();
}

bool GoalField::composing() const {
    const QTextBlock block = textCursor().block();
    return block.layout() && !block.layout()->preeditAreaText().isEmpty();
}

void GoalField::fitHeight() {
    const int line = fontMetrics().lineSpacing();
    const int content = qCeil(document()->size().height());
    const int height = qBound(line, content, 6 * line);
    if (height == this->height() && minimumHeight() == height) return;
    setFixedHeight(height);
    if (heightChanged) heightChanged();
}

void GoalField::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        if (submitted) submitted();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void GoalField::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    document()->setTextWidth(viewport()->width());
    fitHeight();
}

}  // namespace HUDParts
