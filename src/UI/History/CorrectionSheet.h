#pragma once

#include "UI/History/CorrectionSheetModel.h"
#include "UI/History/LexiconNudgeModel.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace wf {

class LexiconNudgeView;
class RatingThumbsControl;

// The window-modal sheet in which the user corrects one stored dictation,
// comments it and rates it. Escape cancels; Return presses "Speichern"
// except inside a multi-line editor, where it adds a line break and
// Ctrl+Return saves. GUI thread.
class CorrectionSheet : public QDialog {
    Q_OBJECT

public:
    CorrectionSheet(CorrectionSheetInput input, CorrectionSheetActions actions,
                    RatingAutoOpenSession& session, UserDefaults* defaults, QWidget* parent);

    const CorrectionSheetModel& model() const { return model_; }
    QPlainTextEdit* textEditor() const { return text_; }
    QPlainTextEdit* commentEditor() const { return comment_; }
    QPlainTextEdit* ratingCommentEditor() const { return ratingComment_; }
    RatingThumbsControl* thumbs() const { return thumbs_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* deleteButton() const { return delete_; }
    QWidget* onboardingHint() const { return onboarding_; }

    void reject() override; // the cancel steps, then close
    void saveAndClose();
    // Asks what to delete; runs the choice and closes.
    void askDelete();

    // Offers to put a word the user keeps correcting into the lexicon. The
    // index is asked for when the sheet comes on screen; one that arrives
    // after the sheet closed is dropped. Without this call: no offer.
    void setLexiconNudge(CorrectionLexiconNudge hooks, LexiconNudgeSession& session);
    LexiconNudgeModel* lexiconNudgeModel() const { return nudgeModel_; }
    LexiconNudgeView* lexiconNudgeView() const { return nudgeView_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshNudge();

    CorrectionSheetModel model_;
    QWidget* onboarding_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPlainTextEdit* comment_ = nullptr;
    QPlainTextEdit* ratingComment_ = nullptr;
    QLabel* ratingIcon_ = nullptr;
    RatingThumbsControl* thumbs_ = nullptr;
    QToolButton* takeComment_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
    QVBoxLayout* nudgeSlot_ = nullptr;
    LexiconNudgeModel* nudgeModel_ = nullptr;
    LexiconNudgeView* nudgeView_ = nullptr;
};

} // namespace wf
