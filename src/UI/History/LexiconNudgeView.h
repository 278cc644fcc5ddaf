#pragma once

#include "UI/History/LexiconNudgeModel.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QToolButton;

namespace wf {

// The correction sheet's lexicon offer: "»Term« ins Wörterbuch aufnehmen?"
// with "Ins Wörterbuch", "Später unter Vorschläge" and a close cross, or
// after an acceptance the line "Ins Wörterbuch aufgenommen."; hidden while
// there is nothing to offer. The buttons never take Return from the sheet.
// GUI thread.
class LexiconNudgeView : public QFrame {
    Q_OBJECT

public:
    LexiconNudgeView(LexiconNudgeModel& model, QWidget* parent = nullptr);

    // Redraws for the corrected text as typed now.
    void showFor(const QString& text, const QString& originalProcessed);

    QWidget* offer() const { return offer_; }
    QWidget* confirmation() const { return confirmation_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* laterButton() const { return later_; }
    QToolButton* closeButton() const { return close_; }

private:
    LexiconNudgeModel& model_;
    std::optional<AliasSuggestion> shown_;
    QFrame* offer_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* later_ = nullptr;
    QToolButton* close_ = nullptr;
    QFrame* confirmation_ = nullptr;
};

} // namespace wf
