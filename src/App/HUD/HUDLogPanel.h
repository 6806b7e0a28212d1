#pragma once

// The command bar's log of the run: a header and the last 18 lines in a 100-point scroll view.

#include "App/HUD/Frost.h"

#include <QStringList>

class GlyphButton;
class QScrollArea;
class QVBoxLayout;

namespace HUDParts {

class LogPanel : public FrostCard {
public:
    LogPanel(Platform::Appearance& appearance, QWidget* parent);

    // Shows the last 18 of `logs`, oldest first, or "尚无操作记录" without any.
    void setLines(const QStringList& logs);
    // Opens at the bottom: the rows are laid out later, so the bottom is kept as the range grows, until the
    // user moves the scroll bar.
    void scrollToBottom();

    GlyphButton* collapse;
    QScrollArea* scroll;
    QVBoxLayout* rows;

private:
    QStringList shown_;
    bool empty_ = false;
    bool pinned_ = false;
};

}  // namespace HUDParts
