/*
 * Holds the values being edited next to the input they started from, and decides by comparing the
 * two what has changed. save() and clear() pass results out through optional callbacks, so nothing
 * is stored here directly. The shared session object is told whether the user engaged with rating
 * or closed the sheet without doing so.
 */
#include "UI/History/CorrectionSheetModel.h"

#include "Storage/UserDefaults.h"

namespace wf {

namespace {

std::optional<QString> nonEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// Members are initialised in the order of their declaration, so the four edited fields must be
// declared before input_, whose initialiser moves the input away.
CorrectionSheetModel::CorrectionSheetModel(CorrectionSheetInput input, CorrectionSheetActions actions,
                                           RatingAutoOpenSession& session, UserDefaults* defaults)
    : text(input.current)
    , comment(input.currentComment.value_or(QString()))
    , rating(input.currentRating)
    , ratingComment(input.currentRatingComment.value_or(QString()))
    , input_(std::move(input))
    , actions_(std::move(actions))
    , session_(session)
    , defaults_(defaults) {}

bool CorrectionSheetModel::hasExistingCorrection() const {
    // A stored comment counts as a correction even if the text equals the original.
    return input_.currentComment.has_value() || input_.current != input_.originalProcessed;
}

bool CorrectionSheetModel::hasExistingRating() const {
    return input_.currentRating.has_value() ||
           (input_.currentRatingComment && !input_.currentRatingComment->isEmpty());
}

bool CorrectionSheetModel::correctionChanged() const {
    // The text is compared exactly, the comment trimmed: a trailing space is a change in the
    // former but not in the latter.
    return text != input_.current || comment.trimmed() != input_.currentComment.value_or(QString());
}

bool CorrectionSheetModel::ratingCommentChanged() const {
    return ratingComment.trimmed() != input_.currentRatingComment.value_or(QString());
}

bool CorrectionSheetModel::offersCommentAsNote() const {
    return !comment.trimmed().isEmpty() && ratingComment.trimmed().isEmpty();
}

QString CorrectionSheetModel::ratingIcon() const {
    if (rating == 1) {
        return QStringLiteral("hand.thumbsup.fill");
    }
    if (rating == -1) {
        return QStringLiteral("hand.thumbsdown.fill");
    }
    return QStringLiteral("hand.thumbsup");
}

bool CorrectionSheetModel::showsOnboarding() const {
    // Without defaults the hint shows each time, as a dismissal can't be remembered.
    return defaults_ == nullptr || !defaults_->boolValue(onboardingKey).value_or(false);
}

void CorrectionSheetModel::dismissOnboarding() {
    if (defaults_ != nullptr) {
        defaults_->setBool(onboardingKey, true);
    }
}

std::vector<CorrectionSheetModel::Clear> CorrectionSheetModel::clearChoices() const {
    std::vector<Clear> choices;
    if (hasExistingCorrection()) {
        choices.push_back(Clear::correction);
    }
    if (hasExistingRating()) {
        choices.push_back(Clear::rating);
    }
    if (hasExistingCorrection() && hasExistingRating()) {
        choices.push_back(Clear::both);
    }
    return choices;
}

void CorrectionSheetModel::save() {
    if (correctionChanged()) {
        const QString trimmed = text.trimmed();
        // Blank text, or text matching the original once trimmed, means no correction: for
        // "Hallo", " Hallo " gives nullopt. Other text is passed on untrimmed.
        const std::optional<QString> correction = trimmed.isEmpty() || trimmed == input_.originalProcessed
                                                      ? std::nullopt
                                                      : std::optional<QString>(text);
        if (actions_.onSaveCorrection) {
            actions_.onSaveCorrection(correction, nonEmpty(comment.trimmed()));
        }
    }
    if (!ratingChanged() && !ratingCommentChanged()) {
        return;
    }
    const std::optional<QString> note = nonEmpty(ratingComment.trimmed());
    if (actions_.onSaveRating) {
        actions_.onSaveRating(rating, note);
    }
    // Removing a rating and its note is still reported above, with both empty, but doesn't count
    // as engagement.
    if (rating.has_value() || note.has_value()) {
        session_.registerEngagement();
    }
}

void CorrectionSheetModel::cancel() {
    // Counts only a sheet opened for rating and left with the rating untouched and the note blank.
    if (input_.focusOnRating && !ratingChanged() && ratingComment.trimmed().isEmpty()) {
        session_.registerEmptyClose();
    }
}

void CorrectionSheetModel::clear(Clear what) {
    // Testing for the opposite choice lets "both" pass this condition and the next.
    if (what != Clear::rating && actions_.onClearCorrection) {
        actions_.onClearCorrection();
    }
    if (what != Clear::correction && actions_.onClearRating) {
        actions_.onClearRating();
    }
}

} // namespace wf
