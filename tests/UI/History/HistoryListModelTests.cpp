/*
 * Checks the list behind the history view: which records pass the filters, how they fall into day
 * groups and pages, and what the labels say. Records enter through the store, and the model learns
 * of changes there while it is visible, having been started with appear(). The filters run on the
 * test's own thread, and time moves only when the scheduler is advanced or the test's clock is
 * set, so each count can be checked at an exact moment. The later tests compare two ways to the
 * same state, row changes made in place and a full recomputation, and use the recomputation count
 * to tell which one ran.
 */
#include "UI/History/HistoryListModel.h"
#include "UI/History/HistoryViewFixture.h"

#include <QSignalSpy>
#include <random>

namespace wf {
namespace {

using namespace std::chrono_literals;

// Days begin and end by this zone, so the groups do not depend on the zone of the machine. It
// stands before the fixed time below, which is built from it.
const QTimeZone berlin("Europe/Berlin");
// Mid-afternoon leaves room on both sides: records from the last few hours still belong to today,
// as with 150 of them a minute apart that end at 14:00 and start after 11:30.
const QDateTime now(QDate(2026, 5, 20), QTime(15, 0), berlin);

// Counts the rows on the loaded pages. The filtered list, by contrast, holds the matches beyond
// the page as well.
int rowsIn(const std::vector<HistoryGroup>& groups) {
    int rows = 0;
    for (const auto& group : groups) {
        rows += static_cast<int>(group.entries.size());
    }
    return rows;
}

// What a list shows, to compare one kept up in place with one computed afresh.
struct ListPicture {
    std::vector<QUuid> filtered;
    std::vector<std::pair<QString, std::vector<QUuid>>> groups;
    std::vector<HistoryAppChoice> apps;
    QString subtitle;
    // The default comparison goes through the vectors element by element, so a wrong order counts
    // as a difference just as a missing record does.
    bool operator==(const ListPicture&) const = default;
};

// Records are noted by id and groups by label with their ids in order, so the picture stays valid
// after the list changes or is destroyed.
ListPicture pictureOf(const HistoryListModel& model) {
    ListPicture picture;
    for (const auto& entry : model.cachedFiltered()) {
        picture.filtered.push_back(entry->id());
    }
    for (const auto& group : model.cachedGroups()) {
        std::vector<QUuid> ids;
        for (const auto& entry : group.entries) {
            ids.push_back(entry->id());
        }
        picture.groups.emplace_back(group.label, std::move(ids));
    }
    picture.apps = model.cachedApps();
    picture.subtitle = model.headerSubtitle();
    return picture;
}

// GoogleTest finds this operator by argument-dependent lookup and prints it when two pictures
// differ, instead of the raw bytes. It gives sizes and labels, not the ids.
std::ostream& operator<<(std::ostream& out, const ListPicture& picture) {
    out << picture.filtered.size() << " filtered, " << picture.apps.size() << " apps, \""
        << picture.subtitle.toStdString() << "\", groups:";
    for (const auto& [label, ids] : picture.groups) {
        out << " " << label.toStdString() << "(" << ids.size() << ")";
    }
    return out;
}

class HistoryListModelTest : public test::HistoryViewTest {
protected:
    // Filters on this thread at once unless the test hands its own workers.
    std::unique_ptr<HistoryListModel> list(HistoryListModel::Options options) {
        // An empty background function marks workers that were not set, so a test can still pass
        // its own.
        if (!options.workers.background) {
            options.workers = HistoryListWorkers::immediate();
        }
        auto model =
            std::make_unique<HistoryListModel>(historyRecordsPort(*store), scheduler, std::move(options), [] {
                return HistoryCalendar{berlin, now};
            });
        // Without this call the list counts as hidden and computes nothing, so every check on its
        // content would see an empty list.
        model->appear();
        return model;
    }
    // No limit on the records, pages of 100, no callback for showing all, and workers left unset
    // so that list() fills them in.
    static HistoryListModel::Options paging() { return {std::nullopt, 100, {}, {}}; }
};

TEST_F(HistoryListModelTest, PagesOfAHundredKeepTheirCountThroughFilters) {
    addMany(250, now.addSecs(-60), 8); // every eighth a favourite: 32 of them
    auto model = list(paging());
    // The groups stop at the page size although all 250 records pass the filter.
    EXPECT_EQ(rowsIn(model->cachedGroups()), 100);
    EXPECT_TRUE(model->shouldShowLoadMoreFooter());
    EXPECT_EQ(model->loadMoreLabel(), QStringLiteral("Weitere 100 laden · 100 von 250 angezeigt"));
    model->loadMore();
    EXPECT_EQ(rowsIn(model->cachedGroups()), 200);
    EXPECT_EQ(model->loadMoreLabel(), QStringLiteral("Weitere 100 laden · 200 von 250 angezeigt"));

    model->setToggles({.favoritesOnly = true});
    // Indices 0, 8, 16 up to 248 are favourites, which makes 32. They fit on one page, so the
    // footer goes away.
    EXPECT_EQ(rowsIn(model->cachedGroups()), 32);
    EXPECT_FALSE(model->shouldShowLoadMoreFooter());
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("32 von 250 Einträgen"));
    model->setToggles({});
    // The two loaded pages were remembered while the filter was on: clearing it brings back 200
    // rows, not the first 100.
    EXPECT_EQ(rowsIn(model->cachedGroups()), 200);
    EXPECT_EQ(model->loadMoreLabel(), QStringLiteral("Weitere 100 laden · 200 von 250 angezeigt"));

    // The third page has just 50 records left, and the footer disappears with them.
    model->loadMore();
    EXPECT_EQ(rowsIn(model->cachedGroups()), 250);
    EXPECT_FALSE(model->shouldShowLoadMoreFooter());
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("250 Einträge"));
}

// Counts past a thousand carry the dot between the thousands.
TEST_F(HistoryListModelTest, CountsOfThousandsAreGroupedAsGermanShowsThem) {
    addMany(2100, now.addSecs(-60), 2);
    auto model = list(paging());
    EXPECT_EQ(model->loadMoreLabel(), QStringLiteral("Weitere 100 laden · 100 von 2.100 angezeigt"));
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("2.100 Einträge"));
    model->setToggles({.favoritesOnly = true});
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("1.050 von 2.100 Einträgen"));
    // The total in this label is the number of matches, 1.050 of the 2.100 records, while the
    // header names both.
    EXPECT_EQ(model->loadMoreLabel(), QStringLiteral("Weitere 100 laden · 100 von 1.050 angezeigt"));
}

TEST_F(HistoryListModelTest, SearchSettlesAfterTwoHundredMillisecondsAndTypingBackRecomputesNothing) {
    add(now.addSecs(-120), QStringLiteral("Kaffee kaufen"));
    add(now.addSecs(-60), QStringLiteral("Tee kochen"));
    auto model = list(paging());
    // appear() has already computed once, so the tests compare with a count taken here and not
    // with zero.
    const int before = model->recomputationCount();

    model->setSearchText(QStringLiteral("k"));
    EXPECT_TRUE(model->hasActiveFilter()); // at once
    // Half of the settling time passes and then the text goes back to empty. When it settles, it
    // equals the text last used, so there is nothing to compute even after another full second.
    scheduler->advance(100ms);
    model->setSearchText(QString());
    scheduler->advance(1s);
    EXPECT_EQ(model->recomputationCount(), before);
    EXPECT_EQ(model->debouncedSearchText(), QString());

    model->setSearchText(QStringLiteral("kaffee"));
    // One millisecond short of the settling time the old result must still stand; the next
    // millisecond brings exactly one recomputation.
    scheduler->advance(199ms);
    EXPECT_EQ(model->cachedFiltered().size(), 2u);
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("2 Einträge")); // shown still equals total
    scheduler->advance(1ms);
    EXPECT_EQ(model->recomputationCount(), before + 1);
    EXPECT_EQ(model->cachedFiltered().size(), 1u);
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("1 von 2 Einträgen"));

    // The reset empties the typed text at once, but its effect on the rows goes through the same
    // delay, so one row is still shown until 200 ms have passed.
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
    // From here on, the two new records must change neither the count nor the cached rows.
    model->disappear();
    add(now.addSecs(-60), QStringLiteral("neu"));
    add(now.addSecs(-30), QStringLiteral("neuer"));
    EXPECT_EQ(model->recomputationCount(), before);
    EXPECT_EQ(model->cachedFiltered().size(), 3u);

    model->appear();
    // Two records were missed, yet the return costs one recomputation, because it reads the
    // store's list as it is now.
    EXPECT_EQ(model->recomputationCount(), before + 1);
    EXPECT_EQ(model->cachedFiltered().size(), 5u);
    // The list follows the store again after its return, without another call to appear().
    add(now.addSecs(-10), QStringLiteral("wieder da"));
    EXPECT_EQ(model->cachedFiltered().size(), 6u);
}

TEST_F(HistoryListModelTest, StartPageShowsTheFiveNewestAndNamesTheFullCount) {
    addMany(6, now.addSecs(-60));
    int shownAll = 0;
    // A limit of five with a callback is the form used on the start page. The link that shows
    // everything needs both the callback and more records than the limit.
    auto model = list({5, std::nullopt, [&shownAll] { ++shownAll; }, {}});
    EXPECT_EQ(rowsIn(model->cachedGroups()), 5);
    // The very same record object as in the store is expected, which also shows that the newest
    // comes first.
    EXPECT_EQ(model->cachedGroups()[0].entries[0], store->entries()[0]);
    EXPECT_EQ(model->showAllLabel(), QStringLiteral("Alle 6 Einträge ansehen"));
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("letzten fünf Einträge"));
    EXPECT_FALSE(model->shouldShowLoadMoreFooter());
    model->showAllHistory();
    EXPECT_EQ(shownAll, 1);

    // Six records exceed the limit again, but with no callback there is nowhere to lead, so there
    // is no label.
    auto withoutLink = list({5, std::nullopt, {}, {}});
    EXPECT_EQ(withoutLink->showAllLabel(), std::nullopt);
}

TEST_F(HistoryListModelTest, StartPageWithFewEntriesHasNoShowAllButton) {
    addMany(3, now.addSecs(-60));
    // Here the callback is present, and it is the count that rules out the label: three records do
    // not exceed five.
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
    // This was the one record from org.mail. The application leaves the list of choices, but the
    // selection is kept and now matches nothing, which the header shows as 0 of 1 with the
    // singular noun.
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
    // The capture has to exist before the deletion, since it is the log line that reports the
    // failure; the record and its row both stay.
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
    // Favourites and l2Only are not counted by the button, so two active toggles still give zero.
    // The two thumbs filters are counted separately, even though both are on together.
    model->setToggles({.favoritesOnly = true, .l2Only = true});
    EXPECT_EQ(model->additionalFilterCount(), 0);
    model->setToggles({.thumbsUpOnly = true, .thumbsDownOnly = true});
    EXPECT_EQ(model->additionalFilterCount(), 2);
    EXPECT_EQ(model->additionalFiltersTooltip(), QStringLiteral("Erweiterte Filter (2 aktiv)"));
    // Text made of blanks counts as an active filter the moment it is typed, as the toggles are
    // cleared right after. Once settled it excludes nothing, and the header shows the plain total.
    model->setSearchText(QStringLiteral("   "));
    model->setToggles({});
    EXPECT_TRUE(model->hasActiveFilter());
    scheduler->advance(200ms);
    EXPECT_EQ(model->headerSubtitle(), QStringLiteral("1 Eintrag"));
}

// The row signals of one list, in the order they came.
struct RowEvents {
    // The spies record from their construction on, so they are made after the list has settled and
    // start without the signals of its first computation.
    explicit RowEvents(HistoryListModel& model)
        : inserted(&model, &HistoryListModel::rowInserted)
        , removed(&model, &HistoryListModel::rowRemoved)
        , recomputed(&model, &HistoryListModel::cachesChanged) {}
    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy recomputed;
};

// A new record reaches the list without a recomputation: it lands in its
// day's group (a new one for a new day), pushes the oldest row off a full
// page, and stays out when the filters do not let it in.
TEST_F(HistoryListModelTest, AnAppendInsertsOneRowInItsGroupWithoutARecomputation) {
    struct Case {
        const char* name;
        int stored;             // a minute apart, the newest an hour ago
        QDateTime storedNewest; // when the stored records end
        QString search;         // settled before the append
        HistoryToggleFilters toggles;
        QString appended;
        QList<QVariant> inserted; // group, row, new group; empty: nothing
        QList<QVariant> removed;  // group, row, group removed, forgotten; empty: nothing
        QString firstLabel;
    };
    const QDateTime yesterday = now.addDays(-1);
    // On a full page the new row goes in at 0 and pushes the hundredth down to index 100, where it
    // is removed. Its last flag is false because the record merely leaves the page and stays among
    // the matches. With the newest stored record from yesterday, the new one opens a group of its
    // own, hence the true in its insertion.
    const Case cases[] = {
        {"today, under the page",
         30,
         now.addSecs(-3600),
         {},
         {},
         QStringLiteral("neu"),
         {0, 0, false},
         {},
         "Heute"},
        {"today, full page",
         150,
         now.addSecs(-3600),
         {},
         {},
         QStringLiteral("neu"),
         {0, 0, false},
         {0, 100, false, false},
         "Heute"},
        {"a new day", 3, yesterday, {}, {}, QStringLiteral("neu"), {0, 0, true}, {}, "Heute"},
        {"filtered out",
         3,
         now.addSecs(-3600),
         {},
         {.favoritesOnly = true},
         QStringLiteral("neu"),
         {},
         {},
         {}},
        {"search misses",
         3,
         now.addSecs(-3600),
         QStringLiteral("kaffee"),
         {},
         QStringLiteral("Tee kochen"),
         {},
         {},
         {}},
        {"search matches",
         3,
         yesterday,
         QStringLiteral("KAFFEE"),
         {},
         QStringLiteral("Kaffee kochen"),
         {0, 0, true},
         {},
         "Heute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store->deleteAllEntries());
        // Every stored record is a favourite, so in the case with that filter the stored ones stay
        // in the list and the appended one is what gets kept out.
        addMany(c.stored, c.storedNewest, 1); // all favourites
        auto model = list(paging());
        model->setToggles(c.toggles);
        model->setSearchText(c.search);
        // Settles the search before anything is counted; otherwise its recomputation would be
        // mixed up with the effect of the append.
        scheduler->advance(200ms);
        const std::size_t before = model->cachedFiltered().size();
        const int recomputations = model->recomputationCount();
        RowEvents events(*model);

        const auto entry = add(now.addSecs(-60), c.appended);

        EXPECT_EQ(model->recomputationCount(), recomputations);
        EXPECT_EQ(events.recomputed.count(), 0);
        // With no signal an empty list stands for "nothing", so all cases use one comparison.
        // takeFirst also removes the signal, and the check after these two thereby proves that no
        // second one came.
        EXPECT_EQ(events.inserted.isEmpty() ? QList<QVariant>() : events.inserted.takeFirst(), c.inserted);
        EXPECT_EQ(events.removed.isEmpty() ? QList<QVariant>() : events.removed.takeFirst(), c.removed);
        EXPECT_TRUE(events.inserted.isEmpty() && events.removed.isEmpty());
        const bool joined = !c.inserted.isEmpty();
        EXPECT_EQ(model->cachedFiltered().size(), before + (joined ? 1 : 0));
        if (joined) {
            EXPECT_EQ(model->cachedFiltered().front(), entry);
            EXPECT_EQ(model->cachedGroups().front().entries.front(), entry);
            EXPECT_EQ(model->cachedGroups().front().label, c.firstLabel);
        }
        // The picture is taken before appear() computes everything anew; the two must agree, or
        // the change in place has drifted from the full result.
        const auto settled = pictureOf(*model);
        model->appear(); // computed afresh
        EXPECT_EQ(settled, pictureOf(*model));
    }
}

// A deleted record takes its row, and its group when it was the last; the
// next record moves up into a full page.
TEST_F(HistoryListModelTest, ADeletionRemovesItsRowAndTheNextMovesUpIntoThePage) {
    add(now.addDays(-1), QStringLiteral("gestern"));
    const auto today = add(now.addSecs(-60), QStringLiteral("heute"));
    auto model = list(paging());
    RowEvents events(*model);
    ASSERT_TRUE(store->deleteEntry(today->id()));
    ASSERT_EQ(events.removed.count(), 1);
    // Group 0, row 0. The group goes too because this was its last row, and the final flag is true
    // because the record itself is gone from the list.
    EXPECT_EQ(events.removed.takeFirst(), (QList<QVariant>{0, 0, true, true}));
    EXPECT_EQ(events.recomputed.count(), 0);
    ASSERT_EQ(model->cachedGroups().size(), 1u);
    EXPECT_EQ(model->cachedGroups().front().label, QStringLiteral("Gestern"));

    addMany(120, now.addSecs(-60));
    // The 120 additions have sent signals of their own, which would otherwise be taken for those
    // of the deletion.
    events.inserted.clear();
    events.removed.clear();
    // A copy of the shared pointer, so the record outlives its removal from the store's list.
    const auto newest = store->entries().front();
    ASSERT_TRUE(store->deleteEntry(newest->id()));
    EXPECT_EQ(events.removed.takeFirst(), (QList<QVariant>{0, 0, false, true}));
    // The 101st record of the list is now the 100th row.
    EXPECT_EQ(events.inserted.takeFirst(), (QList<QVariant>{0, 99, false}));
    EXPECT_EQ(events.recomputed.count(), 0);
    EXPECT_EQ(rowsIn(model->cachedGroups()), 100);
    // Read after the deletion: index 99 in the store is the record that stood at 100 before, the
    // first one below the page.
    EXPECT_EQ(model->cachedGroups().front().entries.back(), store->entries()[99]);
}

// After midnight the labels move ("Heute" becomes "Gestern"): the next new
// record brings a whole recomputation.
TEST_F(HistoryListModelTest, AnAppendOnANewDayRecomputesTheLabels) {
    // The calendar function captures this variable by reference, so assigning to it later moves
    // the model's day without building a new list.
    QDateTime clock = now;
    add(now.addSecs(-60), QStringLiteral("heute"));
    auto options = paging();
    options.workers = HistoryListWorkers::immediate();
    // Built by hand because list() ties its models to the fixed time. For the same reason the
    // immediate workers and the call to appear() are repeated here.
    auto model = std::make_unique<HistoryListModel>(historyRecordsPort(*store), scheduler, options, [&clock] {
        return HistoryCalendar{berlin, clock};
    });
    model->appear();
    EXPECT_EQ(model->cachedGroups().front().label, QStringLiteral("Heute"));
    // Changing the clock alone does nothing to the labels; the list finds out about the new day
    // when the next record arrives.
    clock = now.addDays(1);
    const int recomputations = model->recomputationCount();
    add(clock.addSecs(-60), QStringLiteral("morgen"));
    // Inserting a single row would have left the old group labelled "Heute" beside a new one of
    // the same name, so this append has to recompute everything, once.
    EXPECT_EQ(model->recomputationCount(), recomputations + 1);
    ASSERT_EQ(model->cachedGroups().size(), 2u);
    EXPECT_EQ(model->cachedGroups()[0].label, QStringLiteral("Heute"));
    EXPECT_EQ(model->cachedGroups()[1].label, QStringLiteral("Gestern"));
}

// Appends (some older than the newest record, some of a new application or a
// new name of one, some found only by a correction, a comment or a comparison
// variant), edits and deletions in a fixed random order: after each step the
// list kept up in place shows what a list computed afresh shows.
TEST_F(HistoryListModelTest, AListKeptUpInPlaceEqualsOneComputedAfresh) {
    struct Setup {
        const char* name;
        HistoryListModel::Options options;
        QString search;
        QString app;
        HistoryToggleFilters toggles;
    };
    // Small pages and the limit of five keep rows moving across the edge at nearly every step,
    // while the page of 100 has room for all records: 12 at the start and at most 60 more.
    const Setup setups[] = {
        {"page of 100", paging(), {}, HistoryComputations::allApps, {}},
        {"page of 8", {std::nullopt, 8, {}, {}}, {}, HistoryComputations::allApps, {}},
        {"five newest", {5, std::nullopt, {}, {}}, {}, HistoryComputations::allApps, {}},
        {"search", {std::nullopt, 8, {}, {}}, QStringLiteral("kaffee"), HistoryComputations::allApps, {}},
        {"application and favourites",
         {std::nullopt, 8, {}, {}},
         {},
         QStringLiteral("org.mail"),
         {.favoritesOnly = true}},
    };
    const QString apps[] = {QStringLiteral("org.mail"), QStringLiteral("org.notes"),
                            QStringLiteral("org.chat")};
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.name);
        ASSERT_TRUE(store->deleteAllEntries());
        // A fixed seed makes a failure repeatable, and each setup starts the sequence anew. The
        // generator's numbers are laid down by the C++ standard, so they are the same on every
        // platform.
        std::mt19937 random(63);
        // The remainder is used instead of a standard distribution, whose results may differ
        // between libraries. The bound must be above zero, so the callers that pass the store's
        // size check first that it is not empty.
        const auto pick = [&random](int below) {
            return static_cast<int>(random() % static_cast<unsigned>(below));
        };
        const auto append = [&] {
            // The recent records lie within the last 30 seconds, so equal timestamps can occur and
            // the order among them is tested as well.
            HistoryEntryInit init;
            // Mostly newest, now and then older: over the last four days.
            init.timestamp = pick(4) == 0 ? now.addSecs(-60LL * pick(4 * 24 * 60)) : now.addSecs(-pick(30));
            init.rawText = pick(3) == 0 ? QStringLiteral("Kaffee %1").arg(pick(1000))
                                        : QStringLiteral("Tee %1").arg(pick(1000));
            init.processedText = init.rawText;
            // The search's other texts: read from the file for a list computed afresh.
            switch (pick(8)) {
            // A record whose text says "Tee" can now match the search through its correction
            // alone, and likewise through the comment or the variant below. The different
            // spellings cover upper case and a match inside a word.
            case 0:
                init.userCorrection = QStringLiteral("kalter Kaffee");
                break;
            case 1:
                init.ratingComment = QStringLiteral("KAFFEE");
                break;
            case 2:
                init.smoothingVariants =
                    std::vector<SmoothingVariant>{SmoothingVariant{QUuid::createUuid(),
                                                                   QStringLiteral("Qwen"),
                                                                   QStringLiteral("Milchkaffee"),
                                                                   10,
                                                                   {},
                                                                   {},
                                                                   {}}};
                break;
            default:
                break;
            }
            // One record in four gets no application at all.
            const int app = pick(4);
            if (app < 3) {
                init.targetAppBundleID = apps[app];
                // The same identifier appears under two names, so the list of choices has to agree
                // on which name to show after additions and deletions.
                init.targetAppName = QStringLiteral("App %1").arg(pick(2)); // names change now and then
            }
            init.isFavorite = pick(2) == 0;
            store->append(std::make_shared<HistoryEntry>(init));
        };
        // Twelve records are more than a page of eight and more than the limit of five, so those
        // setups start with a full page.
        for (int i = 0; i < 12; ++i) {
            append();
        }
        auto kept = list(setup.options);
        kept->setSelectedApp(setup.app);
        kept->setToggles(setup.toggles);
        kept->setSearchText(setup.search);
        scheduler->advance(200ms);
        // Taken after the filters have settled; from here on the kept list has to manage with
        // changes in place.
        const int recomputations = kept->recomputationCount();
        for (int step = 0; step < 60; ++step) {
            SCOPED_TRACE(step);
            // Seven draws in ten append, two delete a random record and one rates the newest. If
            // the store is empty, a draw for deletion or rating passes through without doing
            // anything.
            const int action = pick(10);
            if (action < 7) {
                append();
            } else if (action < 9 && !store->entries().empty()) {
                const auto& entries = store->entries();
                ASSERT_TRUE(store->deleteEntry(
                    entries[static_cast<std::size_t>(pick(static_cast<int>(entries.size())))]->id()));
            } else if (!store->entries().empty()) {
                store->updateRating(store->entries().front()->id(), 1, QStringLiteral("gut"));
            }
            // A new list with the same options and filters computes from the whole store and so
            // gives the expected picture for this step. Its search also needs the 200 ms before it
            // can be compared.
            auto fresh = list(setup.options);
            fresh->setSelectedApp(setup.app);
            fresh->setToggles(setup.toggles);
            fresh->setSearchText(setup.search);
            scheduler->advance(200ms);
            // Stops at the first difference, since the later steps build on this state and would
            // just repeat it. The traces name the setup and the step.
            ASSERT_EQ(pictureOf(*kept), pictureOf(*fresh));
        }
        // Without this check a list that recomputed everything at each step would pass as well;
        // the equal count shows that all 60 steps were handled in place.
        EXPECT_EQ(kept->recomputationCount(), recomputations);
    }
}

} // namespace
} // namespace wf
