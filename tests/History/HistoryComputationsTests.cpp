#include "History/HistoryComputations.h"
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryTestSupport.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

using HistoryComputations::Entries;

const QTimeZone berlin("Europe/Berlin");

QDateTime berlinTime(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), berlin);
}

struct Record {
    QString text = QStringLiteral("Ein Text");
    std::optional<QString> app = {};
    std::optional<QString> appName = {};
    QDateTime at = berlinTime(2026, 3, 3, 12, 0);
    std::optional<QString> ratingComment = {};
    std::optional<QString> variantText = {};
    std::optional<QString> correction = {};
    bool favorite = false;
    std::optional<QStringList> stages = {};
    std::optional<std::int64_t> rating = {};
    std::optional<QString> decision = {};
};

std::shared_ptr<HistoryEntry> make(const Record& r) {
    HistoryEntryInit init;
    init.timestamp = r.at;
    init.rawText = r.text;
    init.processedText = r.text;
    init.targetAppBundleID = r.app;
    init.targetAppName = r.appName;
    init.ratingComment = r.ratingComment;
    init.userCorrection = r.correction;
    init.isFavorite = r.favorite;
    init.postprocStages = r.stages;
    init.rating = r.rating;
    init.layer3InjectDecision = r.decision;
    if (r.variantText) {
        init.smoothingVariants = std::vector<SmoothingVariant>{
            SmoothingVariant{QUuid::createUuid(), QStringLiteral("Qwen"), *r.variantText, 10, {}, {}, {}}};
    }
    return std::make_shared<HistoryEntry>(init);
}

// Positions of `kept` within `all`.
std::vector<int> positions(const Entries& all, const Entries& kept) {
    std::vector<int> out;
    for (const auto& entry : kept) {
        out.push_back(static_cast<int>(std::find(all.begin(), all.end(), entry) - all.begin()));
    }
    return out;
}

class HistoryComputationsTest : public ::testing::Test {
protected:
    void SetUp() override { HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey())); }
    void TearDown() override { HistoryCryptoProvider::resetToEphemeralForTesting(); }
};

TEST_F(HistoryComputationsTest, SearchMatchesFoldedCaseAndCanonicalFormsButNotAccents) {
    const Entries all = {
        make({.text = QStringLiteral("Herr Müller kommt morgen"), .app = QStringLiteral("org.mail")}),
        make({.text = QStringLiteral("Strasse und STRAßE"), .app = QStringLiteral("org.editor")}),
        make({.text = QStringLiteral("nichts"), .appName = QStringLiteral("Müllabfuhr")}),
        make({.text = QStringLiteral("nichts"), .ratingComment = QStringLiteral("zu förmlich")}),
        make({.text = QStringLiteral("nichts"), .variantText = QStringLiteral("Variante mit Kaffee")}),
        make({.text = QStringLiteral("nichts"), .correction = QStringLiteral("Korrektur Quark")}),
    };
    const struct {
        QString query;
        QString app;
        std::vector<int> expected;
    } cases[] = {
        {QStringLiteral("müller"), HistoryComputations::allApps, {0}},
        {QStringLiteral("MÜLLER"), HistoryComputations::allApps, {0}},
        {QStringLiteral("muller"), HistoryComputations::allApps, {}},
        {QStringLiteral("mu\u0308ller"), HistoryComputations::allApps, {0}}, // decomposed ü
        {QStringLiteral("herr müller"), HistoryComputations::allApps, {0}},
        {QStringLiteral("müller herr"), HistoryComputations::allApps, {}},
        {QStringLiteral("  \n müller\t "), HistoryComputations::allApps, {0}},
        {QStringLiteral("MÜLL"), HistoryComputations::allApps, {0, 2}}, // the app's name counts
        {QStringLiteral("straße"), HistoryComputations::allApps, {1}},
        {QStringLiteral("förmlich"), HistoryComputations::allApps, {3}},
        {QStringLiteral("kaffee"), HistoryComputations::allApps, {4}},
        {QStringLiteral("quark"), HistoryComputations::allApps, {5}},
        {QStringLiteral(" \n "), HistoryComputations::allApps, {0, 1, 2, 3, 4, 5}},
        {QString(), QStringLiteral("org.mail"), {0}},
        {QStringLiteral("müller"), QStringLiteral("org.editor"), {}},
        {QString(), QStringLiteral("org.unknown"), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(positions(all, HistoryComputations::filter(all, c.query, c.app)), c.expected)
            << c.query.toStdString() << " in " << c.app.toStdString();
    }
}

TEST_F(HistoryComputationsTest, AppChoicesTakeTheFirstNameAndSortByCollatorIgnoringCase) {
    const Entries all = {
        make({.app = QStringLiteral("b.zeta"), .appName = QStringLiteral("zeta")}),
        make({.app = QStringLiteral("a.alpha"), .appName = QStringLiteral("Älpha")}),
        make({.app = QStringLiteral("b.zeta"), .appName = QStringLiteral("Ein älterer Name")}),
        make({.app = QStringLiteral("c.bare")}),
        make({}),
        make({.app = QStringLiteral("d.mail"), .appName = QStringLiteral("Mail")}),
        make({.app = QStringLiteral("e.mail"), .appName = QStringLiteral("mail")}),
        make({.app = QStringLiteral("f.beta"), .appName = QStringLiteral("Beta")}),
    };
    const std::vector<HistoryAppChoice> expected = {
        {QStringLiteral("a.alpha"), QStringLiteral("Älpha")},
        {QStringLiteral("f.beta"), QStringLiteral("Beta")},
        {QStringLiteral("c.bare"), QStringLiteral("c.bare")},
        {QStringLiteral("d.mail"), QStringLiteral("Mail")},
        {QStringLiteral("e.mail"), QStringLiteral("mail")},
        {QStringLiteral("b.zeta"), QStringLiteral("zeta")},
    };
    EXPECT_EQ(HistoryComputations::availableApps(all, QStringLiteral("de_DE")), expected);
    EXPECT_TRUE(HistoryComputations::availableApps({}, QStringLiteral("de_DE")).empty());
}

TEST_F(HistoryComputationsTest, TogglesCombineWithTheRatingPairAsOneFilter) {
    const Entries all = {
        make({.favorite = true, .rating = 1, .decision = QStringLiteral("layer3")}),
        make({.stages = QStringList{QStringLiteral("fillers")},
              .rating = -1,
              .decision = QStringLiteral("layer3-truncated")}),
        make({.stages = QStringList{}, .decision = QStringLiteral("layer2-sanity")}),
        make({.favorite = true, .decision = QStringLiteral("layer3-skipped-length")}),
        make({}),
    };
    const struct {
        HistoryToggleFilters toggles;
        std::vector<int> expected;
    } cases[] = {
        {{}, {0, 1, 2, 3, 4}},
        {{.favoritesOnly = true}, {0, 3}},
        {{.l2Only = true}, {1}},
        {{.thumbsUpOnly = true}, {0}},
        {{.thumbsDownOnly = true}, {1}},
        {{.thumbsUpOnly = true, .thumbsDownOnly = true}, {0, 1}},
        {{.l3InjectedOnly = true}, {0, 1}},
        {{.favoritesOnly = true, .thumbsUpOnly = true, .thumbsDownOnly = true}, {0}},
        {{.favoritesOnly = true, .l2Only = true}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(positions(all, HistoryComputations::applyToggleFilters(all, c.toggles)), c.expected);
    }
}

// The positions the list keeps of a snapshot for a search, an app and toggles,
// the texts of `all` searched as they are now.
std::vector<int> keptOf(const HistoryComputations::FieldsSnapshot& records, const Entries& all,
                        const QString& search, const QString& app, const HistoryToggleFilters& toggles) {
    HistoryComputations::ListQuery query;
    query.search = search;
    query.selectedApp = app;
    query.toggles = toggles;
    const auto result =
        HistoryComputations::computeList(records, query, HistoryComputations::textMatches(all, search));
    return result ? std::vector<int>(result->kept.begin(), result->kept.end()) : std::vector<int>{-1};
}

// The list computes on copies of what it reads, taken on the GUI thread: they
// answer every search and toggle as the records do, and a record changed after
// the copy shows its change only in the next copy. The texts are not copied:
// a search reads them as they are when it runs.
TEST_F(HistoryComputationsTest, ASnapshotAnswersAsItsRecordsDidWhenItWasTaken) {
    const Entries all = {
        make({.text = QStringLiteral("Herr Müller"),
              .app = QStringLiteral("org.mail"),
              .favorite = true,
              .rating = 1,
              .decision = QStringLiteral("layer3")}),
        make({.appName = QStringLiteral("Müllabfuhr"),
              .stages = QStringList{QStringLiteral("fillers")},
              .rating = -1}),
        make({.variantText = QStringLiteral("Kaffee"),
              .stages = QStringList{},
              .decision = QStringLiteral("layer3-truncated")}),
        make({.ratingComment = QStringLiteral("kalter Kaffee"), .correction = QStringLiteral("Kakao")}),
    };
    const auto before = HistoryComputations::snapshot(all);
    const struct {
        QString search;
        QString app;
        HistoryToggleFilters toggles;
    } cases[] = {
        {QString(), HistoryComputations::allApps, {}},
        {QStringLiteral("müll"), HistoryComputations::allApps, {}},
        {QStringLiteral("KAFFEE"), HistoryComputations::allApps, {}},
        {QStringLiteral("kakao"), HistoryComputations::allApps, {}},
        {QString(), QStringLiteral("org.mail"), {}},
        {QStringLiteral("müll"), QStringLiteral("org.mail"), {.thumbsDownOnly = true}},
        {QString(), HistoryComputations::allApps, {.favoritesOnly = true}},
        {QString(), HistoryComputations::allApps, {.l2Only = true}},
        {QString(), HistoryComputations::allApps, {.thumbsUpOnly = true, .thumbsDownOnly = true}},
        {QString(), HistoryComputations::allApps, {.l3InjectedOnly = true}},
        {QStringLiteral("kaffee"), HistoryComputations::allApps, {.l3InjectedOnly = true}},
    };
    for (const auto& c : cases) {
        const auto byRecords =
            positions(all, HistoryComputations::applyToggleFilters(
                               HistoryComputations::filter(all, c.search, c.app), c.toggles));
        EXPECT_EQ(keptOf(before, all, c.search, c.app, c.toggles), byRecords) << c.search.toStdString();
    }

    all[3]->set(&HistoryEntryFields::isFavorite, true);
    all[1]->setUserCorrection(QStringLiteral("Quark"));
    all[0]->set(&HistoryEntryFields::layer3InjectDecision, std::optional<QString>(QStringLiteral("layer2")));
    const auto after = HistoryComputations::snapshot(all);
    const HistoryToggleFilters none;
    EXPECT_EQ(keptOf(before, all, QString(), HistoryComputations::allApps, {.favoritesOnly = true}),
              std::vector<int>{0});
    EXPECT_EQ(keptOf(after, all, QString(), HistoryComputations::allApps, {.favoritesOnly = true}),
              (std::vector<int>{0, 3}));
    EXPECT_EQ(keptOf(before, all, QStringLiteral("quark"), HistoryComputations::allApps, none),
              std::vector<int>{1});
    EXPECT_EQ(
        keptOf(before, all, QStringLiteral("quark"), HistoryComputations::allApps, {.thumbsDownOnly = true}),
        std::vector<int>{1});
    EXPECT_EQ(keptOf(before, all, QString(), HistoryComputations::allApps, {.l3InjectedOnly = true}),
              (std::vector<int>{0, 2}));
    EXPECT_EQ(keptOf(after, all, QString(), HistoryComputations::allApps, {.l3InjectedOnly = true}),
              std::vector<int>{2});
}

std::vector<std::pair<QString, int>> shape(const std::vector<HistoryGroup>& groups) {
    std::vector<std::pair<QString, int>> out;
    for (const auto& group : groups) {
        out.emplace_back(group.label, static_cast<int>(group.entries.size()));
    }
    return out;
}

TEST_F(HistoryComputationsTest, GroupsCutTheNewestRecordsAndLabelDaysInTheCalendarsZone) {
    const HistoryCalendar calendar{berlin, berlinTime(2026, 3, 5, 9, 0)};
    Entries eight;
    for (int i = 0; i < 4; ++i) {
        eight.push_back(make({.at = berlinTime(2026, 3, 5, 8 - i, 0)}));
        eight.push_back(make({.at = berlinTime(2026, 3, 4, 20 - i, 0)}));
    }
    EXPECT_TRUE(HistoryComputations::limitedGroups(eight, 0, calendar).empty());
    EXPECT_TRUE(HistoryComputations::limitedGroups({}, std::nullopt, calendar).empty());
    const auto five = HistoryComputations::limitedGroups(eight, 5, calendar);
    using Shape = std::vector<std::pair<QString, int>>;
    EXPECT_EQ(shape(five), (Shape{{QStringLiteral("Heute"), 4}, {QStringLiteral("Gestern"), 1}}));
    EXPECT_EQ(five[1].entries[0], eight[1]); // the newest of yesterday
    EXPECT_EQ(five[0].day, berlinTime(2026, 3, 5, 0, 0));

    const Entries older = {make({.at = berlinTime(2026, 3, 3, 23, 59)}),
                           make({.at = berlinTime(2026, 3, 1, 0, 1)})};
    EXPECT_EQ(
        shape(HistoryComputations::limitedGroups(older, std::nullopt, calendar)),
        (Shape{{QStringLiteral("Dienstag, 3. März 2026"), 1}, {QStringLiteral("Sonntag, 1. März 2026"), 1}}));
}

TEST_F(HistoryComputationsTest, TodayAndYesterdayFollowMidnightAlsoOnDaylightSavingDays) {
    using Shape = std::vector<std::pair<QString, int>>;
    const struct {
        QDateTime now;
        std::vector<QDateTime> records;
        Shape expected;
    } cases[] = {
        // Across an ordinary midnight.
        {berlinTime(2026, 3, 10, 0, 5),
         {berlinTime(2026, 3, 10, 0, 1), berlinTime(2026, 3, 9, 23, 59), berlinTime(2026, 3, 8, 23, 59)},
         {{QStringLiteral("Heute"), 1},
          {QStringLiteral("Gestern"), 1},
          {QStringLiteral("Sonntag, 8. März 2026"), 1}}},
        // The 23-hour day clocks go forward (29 March 2026): all of it is "Gestern" the morning after.
        {berlinTime(2026, 3, 30, 0, 30),
         {berlinTime(2026, 3, 29, 23, 30), berlinTime(2026, 3, 29, 0, 30), berlinTime(2026, 3, 28, 23, 30)},
         {{QStringLiteral("Gestern"), 2}, {QStringLiteral("Samstag, 28. März 2026"), 1}}},
        // The 25-hour day clocks go back (25 October 2026).
        {berlinTime(2026, 10, 25, 23, 50),
         {berlinTime(2026, 10, 25, 0, 10), berlinTime(2026, 10, 24, 23, 55)},
         {{QStringLiteral("Heute"), 1}, {QStringLiteral("Gestern"), 1}}},
    };
    for (const auto& c : cases) {
        Entries records;
        for (const auto& at : c.records) {
            records.push_back(make({.at = at}));
        }
        EXPECT_EQ(shape(HistoryComputations::limitedGroups(records, std::nullopt, {berlin, c.now})),
                  c.expected)
            << c.now.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(HistoryComputationsTest, EqualTimestampsKeepTheirInputOrder) {
    const QDateTime at = berlinTime(2026, 3, 5, 8, 0);
    const Entries same = {make({.at = at}), make({.at = at.addSecs(60)}), make({.at = at}), make({.at = at})};
    const auto groups = HistoryComputations::limitedGroups(same, std::nullopt, {berlin, at.addSecs(3600)});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(positions(same, groups[0].entries), (std::vector<int>{1, 0, 2, 3}));
}

} // namespace
} // namespace wf
