/*
 * Checks the logic behind the correction and rating sheet without its widgets. A model is built
 * from the stored values, its public fields are edited as the sheet would edit them, and then
 * save, clear or cancel is called. The model reports through callbacks, which the tests record and
 * compare. The count of empty cancels lives in a session object outside the model, so it carries
 * over from one sheet to the next.
 */
#include "Storage/JSONFileUserDefaults.h"
#include "UI/History/CorrectionSheetModel.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace wf {
namespace {

using Rating = std::optional<std::int64_t>;
using Text = std::optional<QString>;

// An entry of two empty optionals means that the callback ran with nothing to store, whereas an
// empty vector means that it was not called.
struct Calls {
    std::vector<std::pair<Text, Text>> corrections;
    std::vector<std::pair<Rating, Text>> ratings;
    std::vector<QString> clears;
};

// The callbacks keep a reference to the recorder, so it must outlive the model that receives them.
// Both clear callbacks write to the same list, which makes their order visible.
CorrectionSheetActions recording(Calls& calls) {
    return {
        [&](const Text& c, const Text& note) { calls.corrections.emplace_back(c, note); },
        [&](Rating r, const Text& note) { calls.ratings.emplace_back(r, note); },
        [&] { calls.clears.push_back(QStringLiteral("correction")); },
        [&] { calls.clears.push_back(QStringLiteral("rating")); },
    };
}

const QString delivered = QStringLiteral("Das ist gut.");

TEST(CorrectionSheetModelTest, SaveHandsOnOnlyWhatChanged) {
    // The defaults describe an untouched sheet, so each case names only the fields that the user
    // changes.
    struct Edit {
        QString text = delivered;
        QString comment = {};
        Rating rating = {};
        QString ratingComment = {};
    };
    // The input begins with the current text, followed by the delivered one. In the first case the
    // added space makes the text differ, so saving is allowed, but it still counts as the
    // delivered text and the correction is handed on as empty. A real change keeps its outer
    // whitespace, while notes are trimmed. A half of the sheet that was not touched gets no call.
    const struct {
        const char* what;
        CorrectionSheetInput input;
        Edit edit;
        std::vector<std::pair<Text, Text>> corrections;
        std::vector<std::pair<Rating, Text>> ratings;
    } cases[] = {
        {"trailing space only: no correction",
         {delivered, delivered},
         {.text = delivered + QStringLiteral(" ")},
         {{std::nullopt, std::nullopt}},
         {}},
        {"a changed text goes on untrimmed",
         {delivered, delivered},
         {.text = QStringLiteral(" Das ist sehr gut.\n"), .comment = QStringLiteral("  fehlte  ")},
         {{QStringLiteral(" Das ist sehr gut.\n"), QStringLiteral("fehlte")}},
         {}},
        {"emptied text clears the correction",
         {QStringLiteral("Alt korrigiert."), delivered},
         {.text = QStringLiteral("  ")},
         {{std::nullopt, std::nullopt}},
         {}},
        {"rating only: only the rating", {delivered, delivered}, {.rating = -1}, {}, {{-1, std::nullopt}}},
        {"a note alone is a rating change",
         {delivered, delivered},
         {.ratingComment = QStringLiteral(" zu langsam ")},
         {},
         {{std::nullopt, QStringLiteral("zu langsam")}}},
        {"both, correction first",
         {delivered, delivered},
         {.text = QStringLiteral("Das ist prima."), .rating = 1},
         {{QStringLiteral("Das ist prima."), std::nullopt}},
         {{1, std::nullopt}}},
    };
    for (const auto& c : cases) {
        Calls calls;
        RatingAutoOpenSession session;
        CorrectionSheetModel model(c.input, recording(calls), session);
        model.text = c.edit.text;
        model.comment = c.edit.comment;
        model.rating = c.edit.rating;
        model.ratingComment = c.edit.ratingComment;
        EXPECT_TRUE(model.canSave()) << c.what;
        model.save();
        EXPECT_EQ(calls.corrections, c.corrections) << c.what;
        EXPECT_EQ(calls.ratings, c.ratings) << c.what;
    }
}

TEST(CorrectionSheetModelTest, UnchangedCannotSaveAndStoredCommentsCompareTrimmed) {
    Calls calls;
    RatingAutoOpenSession session;
    // After the two texts come the stored correction note, the rating and the rating note.
    CorrectionSheetModel model({delivered, delivered, QStringLiteral("Notiz"), 1, QStringLiteral("gut")},
                               recording(calls), session);
    EXPECT_FALSE(model.canSave());
    // Extra whitespace is no change: "Notiz  " and "\ngut" equal the stored notes once trimmed, so
    // there is still nothing to save.
    model.comment = QStringLiteral("Notiz  ");
    model.ratingComment = QStringLiteral("\ngut");
    EXPECT_FALSE(model.canSave());
    EXPECT_EQ(model.ratingIcon(), QStringLiteral("hand.thumbsup.fill"));
}

TEST(CorrectionSheetModelTest, DeleteChoicesFollowWhatIsStored) {
    using Clear = CorrectionSheetModel::Clear;
    // The two notes are treated differently: an empty stored correction note offers a deletion, an
    // empty stored rating note does not. In the last case the text differs from the delivered one
    // and a rating note exists, so both single deletions and the combined one are offered.
    const struct {
        CorrectionSheetInput input;
        std::vector<Clear> choices;
    } cases[] = {
        {{delivered, delivered}, {}},
        {{delivered, delivered, QString()}, {Clear::correction}}, // an empty stored comment counts
        {{delivered, delivered, std::nullopt, std::nullopt, QString()}, {}},
        {{delivered, delivered, std::nullopt, -1}, {Clear::rating}},
        {{QStringLiteral("Neu."), delivered, std::nullopt, std::nullopt, QStringLiteral("x")},
         {Clear::correction, Clear::rating, Clear::both}},
    };
    for (const auto& c : cases) {
        Calls calls;
        RatingAutoOpenSession session;
        CorrectionSheetModel model(c.input, recording(calls), session);
        EXPECT_EQ(model.clearChoices(), c.choices);
        EXPECT_EQ(model.hasAnyExisting(), !c.choices.empty());
    }
    Calls calls;
    RatingAutoOpenSession session;
    // Uses the last case because it has both a correction and a rating note stored. Keep the index
    // in step with the table.
    CorrectionSheetModel model(cases[4].input, recording(calls), session);
    model.text = QStringLiteral("geändert");
    // The correction is cleared before the rating. The text edited just above must not be saved
    // along the way.
    model.clear(Clear::both);
    EXPECT_EQ(calls.clears, (std::vector<QString>{QStringLiteral("correction"), QStringLiteral("rating")}));
    EXPECT_TRUE(calls.corrections.empty()) << "deleting saves nothing";
}

TEST(CorrectionSheetModelTest, ThreeEmptyCancelsStopTheAutomaticOpeningASaveWithARatingRestartsIt) {
    RatingAutoOpenSession session;
    Calls calls;
    const CorrectionSheetInput forRating{delivered,    delivered,    std::nullopt,
                                         std::nullopt, std::nullopt, true};
    // Each round uses a new model, so the count can only survive in the session. The check comes
    // before the cancel and therefore sees 0, 1 and 2 earlier cancels; the third one suppresses
    // the opening.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(session.isSuppressed());
        CorrectionSheetModel(forRating, recording(calls), session).cancel();
    }
    EXPECT_TRUE(session.isSuppressed());

    // Cancels that carry something, or of a sheet not opened for rating, do not count.
    RatingAutoOpenSession other;
    CorrectionSheetModel noted(forRating, recording(calls), other);
    noted.ratingComment = QStringLiteral("schlecht");
    CorrectionSheetModel rated(forRating, recording(calls), other);
    rated.rating = -1;
    CorrectionSheetModel plain({delivered, delivered}, recording(calls), other);
    // Three rounds are enough to reach the limit if any of these cancels were counted.
    for (int i = 0; i < 3; ++i) {
        noted.cancel();
        rated.cancel();
        plain.cancel();
    }
    EXPECT_FALSE(other.isSuppressed());

    // Continues with the session that is already suppressed, to see which kind of save lifts that
    // state.
    CorrectionSheetModel correctionOnly({delivered, delivered}, recording(calls), session);
    correctionOnly.text = QStringLiteral("Anders.");
    correctionOnly.save();
    EXPECT_TRUE(session.isSuppressed()) << "a save without rating or note does not count";
    CorrectionSheetModel withRating({delivered, delivered}, recording(calls), session);
    // A rating in the saved sheet is enough to let the automatic opening start again.
    withRating.rating = 1;
    withRating.save();
    EXPECT_FALSE(session.isSuppressed());
}

TEST(CorrectionSheetModelTest, OnboardingHintStaysClosedAcrossRuns) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    RatingAutoOpenSession session;
    Calls calls;
    {
        // The defaults object ends with this block, so the second one below can know of the
        // dismissal only through the file. The temporary folder has to outlive both.
        JSONFileUserDefaults defaults(path);
        CorrectionSheetModel model({delivered, delivered}, recording(calls), session, &defaults);
        EXPECT_TRUE(model.showsOnboarding());
        model.dismissOnboarding();
    }
    JSONFileUserDefaults reopened(path);
    EXPECT_FALSE(
        CorrectionSheetModel({delivered, delivered}, recording(calls), session, &reopened).showsOnboarding());
}

} // namespace
} // namespace wf
