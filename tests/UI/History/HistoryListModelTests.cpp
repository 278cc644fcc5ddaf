#include "UI/History/HistoryListModel.h"
#include "UI/History/HistoryViewFixture.h"

namespace wf {
namespace {

using namespace std::chrono_literals;

const QTimeZone berlin("Europe/Berlin");
const QDateTime now(QDate(2026, 5, 20), QTime(15, 0), berlin);

int rowsIn(const std::vector<HistoryGroup>& groups) {
    int rows = 0;
    for (const auto& group : groups) {
        rows += static_cast<int>(group.entries.size());
    }
    return rows;
}

class HistoryListModelTest : public test::HistoryViewTest {
protected:
    // Filters on this thread at once unless the test hands its own workers.
    std::unique_ptr<HistoryListModel> list(HistoryListModel::Options options) {
        if (!options.workers.background) {
            options.workers = HistoryListWorkers::immediate();
        }
        auto model = std::make_unique<HistoryListModel>(*store, scheduler, std::move(options), [] {
            return HistoryCalendar{berlin, now};
        });
        model->appear();
        return model;
    }
    static HistoryListModel::Options paging() { return {std::nullopt, 100, {}, {}}; }
};

TEST_F(HistoryListModelTest, PagesOfAHundredKeepTheirCountThroughFilters) {
    addMany(250, now.addSecs(-60), 8); // every eighth a favourite: 32 of them
    auto model = list(paging());
    EXPECT_EQ(rowsIn(model->cachedGroups()), 100);
    EXPECT_TRUE(model->shouldShowLoadMoreFooter());
    EXPECT_EQ(model->loadMoreLabel(), QStringLiteral("Weitere 100 laden · 100 von 250 angezeigt"));
    model->loadMore();
    EXPECT_EQ(rowsIn(model->cachedGroups()), 200);
    EXPECT_EQ(model->loadMoreLabel(), QStringLiteral("Weitere 100 laden · 200 von 250 angezeigt"));

    model->setToggles({.favoritesOnly = true});
    EXPECT_EQ(rowsIn(model->cachedGroups()), 32);
    EXPECT_FALSE(model->shouldShowLoadMoreFooter());
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("32 von 250 Einträgen"));
    model->setToggles({});
    EXPECT_EQ(rowsIn(model->cachedGroups()), 200);
    EXPECT_EQ(model->loadMoreLabel(), QStringLiteral("Weitere 100 laden · 200 von 250 angezeigt"));

    model->loadMore();
    EXPECT_EQ(rowsIn(model->cachedGroups()), 250);
    EXPECT_FALSE(model->shouldShowLoadMoreFooter());
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("250 Einträge"));
}

TEST_F(HistoryListModelTest, SearchSettlesAfterTwoHundredMillisecondsAndTypingBackRecomputesNothing) {
    add(now.addSecs(-120), QStringLiteral("Kaffee kaufen"));
    add(now.addSecs(-60), QStringLiteral("Tee kochen"));
    auto model = list(paging());
    const int before = model->recomputationCount();

    model->setSearchText(QStringLiteral("k"));
    EXPECT_TRUE(model->hasActiveFilter()); // at once
    scheduler->advance(100ms);
    model->setSearchText(QString());
    scheduler->advance(1s);
    EXPECT_EQ(model->recomputationCount(), before);
    EXPECT_EQ(model->debouncedSearchText(), QString());

    model->setSearchText(QStringLiteral("kaffee"));
    scheduler->advance(199ms);
    EXPECT_EQ(model->cachedFiltered().size(), 2u);
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("2 Einträge")); // shown still equals total
    scheduler->advance(1ms);
    EXPECT_EQ(model->recomputationCount(), before + 1);
    EXPECT_EQ(model->cachedFiltered().size(), 1u);
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("1 von 2 Einträgen"));

    model->resetFilters();
    EXPECT_EQ(model->searchText(), QString());
    EXPECT_FALSE(model->hasActiveFilter());
    EXPECT_EQ(model->cachedFiltered().size(), 1u);
    scheduler->advance(200ms);
    EXPECT_EQ(model->cachedFiltered().size(), 2u);
}

// A hidden list leaves new store lists alone and computes once on its return.
TEST_F(HistoryListModelTest, AHiddenListComputesNothingUntilItAppearsAgain) {
    addMany(3, now.addSecs(-600));
    auto model = list(paging());
    const int before = model->recomputationCount();
    model->disappear();
    add(now.addSecs(-60), QStringLiteral("neu"));
    add(now.addSecs(-30), QStringLiteral("neuer"));
    EXPECT_EQ(model->recomputationCount(), before);
    EXPECT_EQ(model->cachedFiltered().size(), 3u);

    model->appear();
    EXPECT_EQ(model->recomputationCount(), before + 1);
    EXPECT_EQ(model->cachedFiltered().size(), 5u);
    add(now.addSecs(-10), QStringLiteral("wieder da"));
    EXPECT_EQ(model->cachedFiltered().size(), 6u);
}

TEST_F(HistoryListModelTest, StartPageShowsTheFiveNewestAndNamesTheFullCount) {
    addMany(6, now.addSecs(-60));
    int shownAll = 0;
    auto model = list({5, std::nullopt, [&shownAll] { ++shownAll; }, {}});
    EXPECT_EQ(rowsIn(model->cachedGroups()), 5);
    EXPECT_EQ(model->cachedGroups()[0].entries[0], store->entries()[0]);
    EXPECT_EQ(model->showAllLabel(), QStringLiteral("Alle 6 Einträge ansehen"));
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("letzten fünf Einträge"));
    EXPECT_FALSE(model->shouldShowLoadMoreFooter());
    model->showAllHistory();
    EXPECT_EQ(shownAll, 1);

    auto withoutLink = list({5, std::nullopt, {}, {}});
    EXPECT_EQ(withoutLink->showAllLabel(), std::nullopt);
}

TEST_F(HistoryListModelTest, StartPageWithFewEntriesHasNoShowAllButton) {
    addMany(3, now.addSecs(-60));
    auto model = list({5, std::nullopt, [] {}, {}});
    EXPECT_EQ(rowsIn(model->cachedGroups()), 3);
    EXPECT_EQ(model->showAllLabel(), std::nullopt);
}

TEST_F(HistoryListModelTest, AVanishedApplicationStaysSelectedAndMatchesNothing) {
    const auto mail = add(now.addSecs(-120), QStringLiteral("Brief"), QStringLiteral("org.mail"));
    add(now.addSecs(-60), QStringLiteral("Notiz"), QStringLiteral("org.notes"));
    auto model = list(paging());
    model->setSelectedApp(QStringLiteral("org.mail"));
    EXPECT_EQ(model->cachedFiltered().size(), 1u);
    ASSERT_TRUE(store->deleteEntry(mail->id()));
    EXPECT_EQ(model->selectedApp(), QStringLiteral("org.mail"));
    EXPECT_TRUE(model->cachedGroups().empty());
    EXPECT_EQ(model->cachedApps().size(), 1u);
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("0 von 1 Eintrag"));
}

TEST_F(HistoryListModelTest, AFailingDeleteIsLoggedAndKeepsTheEntry) {
    const auto entry = add(now.addSecs(-60));
    auto model = list(paging());
    breakDeletes();
    test::HistoryLogCapture log;
    model->deleteEntry(entry->id());
    EXPECT_EQ(log.count(QStringLiteral("settings"), QStringLiteral("delete entry failed:")), 1);
    EXPECT_EQ(store->entries().size(), 1u);
    EXPECT_EQ(rowsIn(model->cachedGroups()), 1);
}

TEST_F(HistoryListModelTest, TheMoreButtonCountsOnlyItsOwnFilters) {
    add(now.addSecs(-60));
    auto model = list(paging());
    EXPECT_EQ(model->additionalFiltersTooltip(), QStringLiteral("Weitere Filter anzeigen"));
    model->setToggles({.favoritesOnly = true, .l2Only = true});
    EXPECT_EQ(model->additionalFilterCount(), 0);
    model->setToggles({.thumbsUpOnly = true, .thumbsDownOnly = true});
    EXPECT_EQ(model->additionalFilterCount(), 2);
    EXPECT_EQ(model->additionalFiltersTooltip(), QStringLiteral("Erweiterte Filter (2 aktiv)"));
    model->setSearchText(QStringLiteral("   "));
    model->setToggles({});
    EXPECT_TRUE(model->hasActiveFilter());
    scheduler->advance(200ms);
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("1 Eintrag"));
}

} // namespace
} // namespace wf
