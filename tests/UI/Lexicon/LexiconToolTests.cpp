/*
 * Checks the counts of duplicate terms, risky aliases and suggestions, the headlines made from
 * them and the banners that show them. A recount finds the duplicates at once; the audit of the
 * aliases runs on a worker, and the mining for suggestions starts when the audit's result is
 * handed over. HeldDeliveries keeps these results back until a test delivers them, so a test can
 * look at the state in between or deliver an outdated result. Store and history are real ones in a
 * temporary folder.
 */
#include "History/HistoryDefaults.h"
#include "History/HistoryEntry.h"
#include "History/HistoryStore.h"
#include "Lexicon/AliasTestSupport.h"
#include "Lexicon/HunspellSpellChecker.h"
#include "Lexicon/LexiconAliasWorker.h"
#include "Lexicon/LexiconStore.h"
#include "UI/Lexicon/LexiconToolBannersView.h"
#include "UI/Lexicon/LexiconToolCounter.h"
#include "UI/Lexicon/LexiconToolTexts.h"
#include "support/AccessibilityWalk.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>
#include <map>

using namespace wf;

namespace {

// Keeps the settings for the life of one world, so a value the history writes can be read back,
// yet nothing reaches the settings of the user.
class MemoryDefaults final : public HistoryDefaults {
public:
    std::optional<std::int64_t> integer(const QString& key) const override {
        const auto it = values_.find(key);
        return it == values_.end() ? std::nullopt : std::optional(it->second);
    }
    void setInteger(const QString& key, std::int64_t value) override { values_[key] = value; }

private:
    std::map<QString, std::int64_t> values_;
};

// Without a second argument the entry gets no alias at all, which is not the same as an empty one.
LexiconEntry entry(const char* term, std::optional<const char*> soundsLike = std::nullopt) {
    return LexiconEntry::make(QString::fromUtf8(term),
                              soundsLike ? std::optional(QString::fromUtf8(*soundsLike)) : std::nullopt);
}

LexiconLibrary userLibrary(const char* name, std::vector<LexiconEntry> entries) {
    return LexiconLibrary{QUuid::createUuid(), QString::fromUtf8(name), LexiconLibraryKind::user(), true,
                          std::move(entries)};
}

// A lexicon and an encrypted history in a temporary folder, and an alias
// worker on the system's hunspell dictionaries whose results wait in
// `deliveries` until the test hands them to the GUI side.
struct ToolWorld {
    explicit ToolWorld(std::vector<LexiconLibrary> libraries)
        : store(dir.file(QStringLiteral("lexicon.json")), std::move(libraries)) {
        history =
            std::move(*HistoryStore::loadOrSeed(dir.file(QStringLiteral("history.store")), 30, defaults));
        // The worker gives its results to the executor of deliveries, so nothing arrives in the
        // counter until the test calls deliver() or runs the functions from take().
        worker = std::make_shared<LexiconAliasWorker>(std::make_shared<HunspellSpellChecker>(),
                                                      deliveries.executor());
    }

    void addCorrected(const char* processed, const char* correction) {
        HistoryEntryInit init;
        init.processedText = QString::fromUtf8(processed);
        init.userCorrection = QString::fromUtf8(correction);
        history->append(std::make_shared<HistoryEntry>(init));
    }

    // The caller owns the counter. It reads the store and the history of this world and must be
    // gone before they are.
    LexiconToolCounter* counter() {
        return new LexiconToolCounter(
            {lexiconLibrariesPort(store), [this] { return history->entries(); }, worker, nullptr});
    }

    // Runs an audit, then the mining it starts.
    void deliverRun() {
        // Two separate steps, because the second result does not exist until the first is
        // delivered. A failed ASSERT leaves just this function; the test that called it goes on.
        ASSERT_TRUE(deliveries.deliver(1));
        ASSERT_TRUE(deliveries.deliver(1));
    }

    // The folder is declared first and so removed last, after the store and the history whose
    // files lie in it.
    test::TempDir dir;
    MemoryDefaults defaults;
    LexiconStore store;
    std::unique_ptr<HistoryStore> history;
    test::HeldDeliveries deliveries;
    std::shared_ptr<LexiconAliasWorker> worker;
};

// "GitHub" twice, a real German word as an alias, and two corrections of one word.
struct EveryProblemOnce : ToolWorld {
    // "GitHub" and "github" differ in case alone and make one conflict across two libraries.
    // "Haus" as the alias of "Docker" makes one risk, and the two corrections of "kubanetes" make
    // one suggestion.
    EveryProblemOnce()
        : ToolWorld({userLibrary("Arbeit", {entry("GitHub"), entry("Docker", "Haus")}),
                     userLibrary("Privat", {entry("github")})}) {
        addCorrected("kubanetes läuft wieder", "Kubernetes läuft wieder");
        addCorrected("wir nutzen kubanetes im Cluster", "wir nutzen Kubernetes im Cluster");
    }
};

} // namespace

TEST(LexiconToolCounter, CountsEachProblemOfARealStoreAndHistory) {
    EveryProblemOnce world;
    std::unique_ptr<LexiconToolCounter> counter(world.counter());
    counter->recount();
    EXPECT_EQ(counter->conflictCount(), 1); // at once, on the GUI thread
    world.deliverRun();

    // These two counts are ready once the audit and the mining have both been delivered.
    EXPECT_EQ(counter->aliasRiskCount(), 1);
    EXPECT_EQ(counter->suggestionCount(), 1);
    EXPECT_EQ(LexiconToolTexts::headline(LexiconToolPage::conflicts, counter->conflictCount()),
              QStringLiteral("1 doppelter Begriff gefunden"));
    EXPECT_EQ(LexiconToolTexts::headline(LexiconToolPage::aliasCheck, counter->aliasRiskCount()),
              QStringLiteral("1 riskanter Alias gefunden"));
    EXPECT_EQ(LexiconToolTexts::headline(LexiconToolPage::suggestions, counter->suggestionCount()),
              QStringLiteral("1 Begriff wird oft verhört"));
}

TEST(LexiconToolCounter, HeadlinesKeepThePluralExceptForOneSuggestion) {
    struct Case {
        LexiconToolPage page;
        int count;
        const char* text;
    };
    // A count of 1 takes the singular for suggestions and conflicts alike, while 2 suggestions and
    // 3 risky aliases take the plural.
    const std::vector<Case> cases = {
        {LexiconToolPage::suggestions, 2, "2 Begriffe werden oft verhört"},
        {LexiconToolPage::suggestions, 1, "1 Begriff wird oft verhört"},
        {LexiconToolPage::conflicts, 1, "1 doppelter Begriff gefunden"},
        {LexiconToolPage::aliasCheck, 3, "3 riskante Aliase gefunden"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LexiconToolTexts::headline(c.page, c.count), QString::fromUtf8(c.text));
    }
}

TEST(LexiconToolCounter, ARevisionDuringTheAuditRestartsItAndTheOldRunWritesNothing) {
    EveryProblemOnce world;
    std::unique_ptr<LexiconToolCounter> counter(world.counter());
    counter->recount();
    // Wait until the first audit has finished (it found the risky alias) ...
    for (int i = 0; i < 3000 && world.deliveries.count() == 0; ++i) {
        QThread::msleep(5);
    }
    // ... then take the alias away: a new run starts before the old result arrives.
    const LexiconLibrary& work = world.store.libraries().front();
    // The first library is "Arbeit" and its last entry is "Docker" with the alias "Haus", so this
    // removes the one risky alias.
    world.store.remove(work.id, work.entries.back().id);
    // The first generation came from recount(); the second came from the change in the store,
    // without a call by the test.
    EXPECT_EQ(counter->generation(), 2u);

    // Takes both results without running them, so that the test can run the outdated one first.
    const std::vector<std::function<void()>> audits = world.deliveries.take(2);
    ASSERT_EQ(audits.size(), 2u);
    audits[0](); // the old run: no count and no mining
    EXPECT_EQ(counter->aliasRiskCount(), 0);
    // Leaves time for a mining that the old run might have started by mistake; its result would
    // show up as a held delivery.
    QThread::msleep(50);
    EXPECT_EQ(world.deliveries.count(), 0u);

    // The current run does start its mining, whose result follows as one more delivery. The alias
    // is gone, but the history still yields its suggestion.
    audits[1]();
    ASSERT_TRUE(world.deliveries.deliver(1));
    EXPECT_EQ(counter->aliasRiskCount(), 0);
    EXPECT_EQ(counter->suggestionCount(), 1);
}

TEST(LexiconToolBannersView, ShowsABannerPerCountAndEachButtonPushesItsPage) {
    EveryProblemOnce world;
    // The navigation works on this vector, so a click can be checked here; it must outlive the
    // banners.
    std::vector<QUuid> path;
    auto navigation = LexiconNavigation::over(path);
    QWidget window;
    // The test does not call recount(): the view has to start the first run by itself.
    auto* banners = new LexiconToolBannersView(world.counter(), navigation, &window);
    window.show();
    // Before the worker reports only the duplicate terms are known.
    EXPECT_TRUE(banners->banner(LexiconToolPage::conflicts)->isVisible());
    EXPECT_FALSE(banners->banner(LexiconToolPage::aliasCheck)->isVisible());
    EXPECT_FALSE(banners->banner(LexiconToolPage::suggestions)->isVisible());
    world.deliverRun();

    for (const LexiconToolPage page :
         {LexiconToolPage::suggestions, LexiconToolPage::conflicts, LexiconToolPage::aliasCheck}) {
        EXPECT_TRUE(banners->banner(page)->isVisible());
        // Every count in this world is 1, so one expected headline per page is enough.
        EXPECT_EQ(banners->headline(page)->text(), LexiconToolTexts::headline(page, 1));
        // Emptied before each click, so that a size of 1 means this button pushed exactly one id.
        path.clear();
        banners->button(page)->click();
        ASSERT_EQ(path.size(), 1u);
        EXPECT_EQ(path.front(), LexiconRoute::identifier(page));
    }
    // Checked last, when all three banners and their buttons are visible.
    EXPECT_TRUE(test::tabAndNameProblems(&window).isEmpty());
}

TEST(LexiconToolBannersView, HidesWhenNothingIsWrong) {
    ToolWorld world({userLibrary("Arbeit", {entry("GitHub")})});
    QWidget window;
    // The empty navigation is enough here, since nothing is clicked.
    auto* banners = new LexiconToolBannersView(world.counter(), {}, &window);
    window.show();
    // Both results must be in; before that, hidden banners could just mean that the worker has not
    // reported yet.
    world.deliverRun();
    EXPECT_FALSE(banners->isVisible());
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
