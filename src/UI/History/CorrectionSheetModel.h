#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace wf {

class UserDefaults;

// Counts the correction sheets opened for a rating that were cancelled empty;
// after three in a row the thumbs-down no longer opens the sheet by itself,
// until a save carries a rating or a note. One per process, made by the root,
// never persisted. GUI thread.
class RatingAutoOpenSession {
public:
    bool isSuppressed() const { return emptyCloses_ > 2; }
    void registerEmptyClose() { ++emptyCloses_; }
    void registerEngagement() { emptyCloses_ = 0; }

private:
    int emptyCloses_ = 0;
};

// What the correction sheet is opened with: the stored values of one entry.
struct CorrectionSheetInput {
    QString current = {}; // the stored correction, else the delivered text
    QString originalProcessed = {};
    std::optional<QString> currentComment = {};
    std::optional<std::int64_t> currentRating = {};
    std::optional<QString> currentRatingComment = {};
    bool focusOnRating = false;
};

// Where the sheet's results go; unset actions do nothing.
struct CorrectionSheetActions {
    std::function<void(const std::optional<QString>&, const std::optional<QString>&)> onSaveCorrection = {};
    std::function<void(std::optional<std::int64_t>, const std::optional<QString>&)> onSaveRating = {};
    std::function<void()> onClearCorrection = {};
    std::function<void()> onClearRating = {};
};

// The correction sheet's state and rules: which values changed, what a save
// hands on, what a cancel counts. Stores nothing itself. GUI thread.
class CorrectionSheetModel {
public:
    static inline const QString onboardingKey = QStringLiteral("rating.onboardingShown");

    enum class Clear { correction, rating, both };

    CorrectionSheetModel(CorrectionSheetInput input, CorrectionSheetActions actions,
                         RatingAutoOpenSession& session, UserDefaults* defaults = nullptr);

    const CorrectionSheetInput& input() const { return input_; }

    // The edited values.
    QString text;
    QString comment;
    std::optional<std::int64_t> rating;
    QString ratingComment;

    bool hasExistingCorrection() const;
    bool hasExistingRating() const;
    bool hasAnyExisting() const { return hasExistingCorrection() || hasExistingRating(); }
    bool correctionChanged() const;
    bool ratingChanged() const { return rating != input_.currentRating; }
    bool ratingCommentChanged() const;
    bool canSave() const { return correctionChanged() || ratingChanged() || ratingCommentChanged(); }
    // The offer to take the correction comment over as the rating note.
    bool offersCommentAsNote() const;
    void takeCommentAsNote() { ratingComment = comment; }
    QString ratingIcon() const;

    bool showsOnboarding() const;
    void dismissOnboarding();

    // The buttons of the delete question, in order, each only when it applies.
    std::vector<Clear> clearChoices() const;

    void save();
    void cancel();
    void clear(Clear what);

private:
    CorrectionSheetInput input_;
    CorrectionSheetActions actions_;
    RatingAutoOpenSession& session_;
    UserDefaults* defaults_;
};

} // namespace wf
