/*
 * Builds row models on hand-made history entries and checks what a row shows and what it sends
 * out. Data flows two ways: the row derives its view from the entry and follows the entry's
 * changes, while the user's choices leave through the callbacks in Actions. Time for the copy
 * confirmation comes from the fixture's scheduler, which moves when a test advances it.
 */
#include "History/HistoryEntry.h"
#include "UI/History/HistoryRowModel.h"
#include "UI/History/HistoryViewFixture.h"

namespace wf {
namespace {

using namespace std::chrono_literals;
using Mark = HistoryRowViewData::Layer3Mark;

class HistoryRowModelTest : public test::HistoryViewTest {
protected:
    // The entry is created in here and not handed back, so a test that wants to change the record
    // later has to build entry and row itself.
    std::unique_ptr<HistoryRowModel> rowOf(const HistoryEntryInit& init,
                                           HistoryRowModel::Actions actions = {}) {
        return std::make_unique<HistoryRowModel>(std::make_shared<HistoryEntry>(init), std::move(actions),
                                                 HistoryRowModel::Ports{.scheduler = scheduler});
    }
};

// Decision and backend are read together: "layer3" without a backend gives no mark, a backend
// without a decision gives none either, while the length skip needs no backend for its text.
// Skipped and fallback carry a tooltip that gives more than the short text.
TEST_F(HistoryRowModelTest, TheMetaLineMarksTheLayer3PassAsTheRecordSaysIt) {
    struct Case {
        const char* name;
        std::optional<QString> decision;
        std::optional<QString> backend;
        Mark mark;
        QString text;
        bool hasTooltip;
    };
    const QString gemma = QStringLiteral("gemma");
    const Case cases[] = {
        {"smoothed", QStringLiteral("layer3"), gemma, Mark::smoothed, QStringLiteral("Glättung: gemma"),
         false},
        {"smoothed without a backend", QStringLiteral("layer3"), std::nullopt, Mark::none, {}, false},
        {"too short", QStringLiteral("layer3-skipped-length"), std::nullopt, Mark::skipped,
         QStringLiteral("Glättung: übersprungen"), true},
        {"fell back to Layer 2", QStringLiteral("layer2-timeout"), gemma, Mark::fallback,
         QStringLiteral("Glättung: gemma"), true},
        {"Layer 2 switched off", QStringLiteral("layer2-disabled"), gemma, Mark::none, {}, false},
        {"no decision", std::nullopt, gemma, Mark::none, {}, false},
    };
    for (const Case& c : cases) {
        HistoryEntryInit init;
        init.processedText = QStringLiteral("Text");
        init.layer3InjectDecision = c.decision;
        init.layer3Backend = c.backend;
        const auto row = rowOf(init);
        EXPECT_EQ(row->view().layer3Mark, c.mark) << c.name;
        EXPECT_EQ(row->view().layer3Text, c.text) << c.name;
        // Compares whether a tooltip exists, not its wording.
        EXPECT_EQ(!row->view().layer3Tooltip.isEmpty(), c.hasTooltip) << c.name;
    }
}

TEST_F(HistoryRowModelTest, ChoicesGoOutThroughTheActionsAndTheRecordsChangesAreShown) {
    HistoryEntryInit init;
    init.processedText = QStringLiteral("Hallo");
    init.ratingComment = QStringLiteral("eine Notiz");
    init.userCorrection = QString(); // empty: no block
    std::vector<std::pair<std::optional<std::int64_t>, std::optional<QString>>> ratings;
    std::vector<bool> favorites;
    // Kept outside the row so the test can write to the record the row is showing.
    auto entry = std::make_shared<HistoryEntry>(init);
    HistoryRowModel row(
        entry,
        {.onUpdateRating =
             [&](const QUuid&, std::optional<std::int64_t> rating, const std::optional<QString>& note) {
                 ratings.emplace_back(rating, note);
                 // Plays the owner and stores the rating in the shared entry, so the record
                 // already holds -1 when the same choice comes a second time.
                 entry->set(&HistoryEntryFields::rating, rating);
             },
         .onSetEntryFavorite = [&](const QUuid&, bool on) { favorites.push_back(on); },
         .onDelete = {}},
        {.scheduler = scheduler});
    EXPECT_FALSE(row.view().correction.has_value());
    EXPECT_TRUE(row.view().hasRatingNote);

    EXPECT_TRUE(row.chooseRating(-1)) << "a new thumbs-down opens the correction sheet";
    EXPECT_FALSE(row.chooseRating(-1)) << "the same thumbs-down again does not";
    EXPECT_FALSE(row.chooseRating(std::nullopt));
    // The repeated thumbs-down is sent out as well; the return value just tells whether to open
    // the correction sheet.
    ASSERT_EQ(ratings.size(), 3U);
    EXPECT_EQ(ratings[0].first, -1);
    EXPECT_EQ(ratings[0].second, QStringLiteral("eine Notiz")) << "the stored note is kept";
    EXPECT_EQ(ratings[2].first, std::nullopt);

    row.toggleFavorite();
    EXPECT_EQ(favorites, std::vector<bool>{true});

    int changes = 0;
    // Connected after the ratings, so the count covers the correction alone.
    QObject::connect(&row, &HistoryRowModel::changed, [&] { ++changes; });
    // Written to the entry, not through the row: the row has to notice by itself and signal once.
    entry->setUserCorrection(QStringLiteral("Hallo Welt"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(row.view().correction, QStringLiteral("Hallo Welt"));
    EXPECT_TRUE(row.view().correctionMarked);
}

TEST_F(HistoryRowModelTest, EachCopyEndsItsOwnConfirmationAndADeleteRunsAfterTheRowIsGone) {
    std::vector<QUuid> deleted;
    HistoryEntryInit init;
    init.processedText = QStringLiteral("kopiert");
    auto row = rowOf(init, {.onUpdateRating = {}, .onSetEntryFavorite = {}, .onDelete = [&](const QUuid& id) {
                                deleted.push_back(id);
                            }});
    EXPECT_EQ(row->copyText(), QStringLiteral("kopiert"));
    row->confirmCopy();
    scheduler->advance(500ms);
    row->confirmCopy();
    // The first copy was at 0 ms and the second at 500 ms. This reaches 1199 ms, one short of the
    // first copy's end, which the second copy does not push back to 1700 ms.
    scheduler->advance(699ms);
    EXPECT_TRUE(row->copyConfirmed());
    scheduler->advance(1ms);
    EXPECT_FALSE(row->copyConfirmed()) << "1.2 s after the first copy";

    const QUuid id = row->view().id;
    // Taken while the row still lives; the returned function must carry the id and the callback
    // itself, since it runs after the row is destroyed.
    auto deleteEntry = row->deleteAction();
    row.reset(); // also cancels the second copy's reset
    // Passes 1700 ms, the moment the second copy's reset would have run on the destroyed row.
    scheduler->advance(2s);
    deleteEntry();
    EXPECT_EQ(deleted, std::vector<QUuid>{id});
}

} // namespace
} // namespace wf
