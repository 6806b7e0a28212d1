#pragma once

// The About page: the application's identity, the open-source credits with their licence notices, and the
// disclaimer. A plain widget, so it can be a window of its own or a tab of the settings window. Its only
// state is which credit is unfolded; at most one is.

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class AboutCreditRow;

class AboutView : public QWidget {
    Q_OBJECT
public:
    // Shows the build the program was stamped with, if any.
    explicit AboutView(QWidget* parent = nullptr);
    // Shows `build` as the build, or no build text without one.
    explicit AboutView(std::optional<QString> build, QWidget* parent = nullptr);

    const std::optional<QString>& expandedID() const { return expandedID_; }
    // Unfolding a credit folds any other; folding the unfolded one leaves all folded.
    void setUnfolded(const QString& id, bool unfolded);

private:
    void refold();

    std::optional<QString> expandedID_;
    std::vector<AboutCreditRow*> rows_;
};
