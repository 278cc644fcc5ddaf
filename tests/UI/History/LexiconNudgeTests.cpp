/*
 * Checks how a correction typed in a history sheet turns into an offer to add the term to the
 * lexicon, and what accepting or dismissing that offer does. A model requests an index of
 * suggestions through its hooks, keeps the one handed back, and looks up words the user replaced
 * in the delivered text. Dismissals and acceptances go to a session that outlives single sheets.
 * The model tests script the hooks by hand. The store tests mine real history entries on a worker
 * and read the lexicon back from disk, so start() comes first, then the delivery, then matching.
 */
#include "Lexicon/AliasSuggestionDecisionSource.h"
#include "Lexicon/AliasTestSupport.h"
#include "Lexicon/LexiconAliasWorker.h"
#include "Lexicon/LexiconStore.h"
#include "UI/History/HistoryViewFixture.h"
#include "UI/History/LexiconNudgeHooks.h"
#include "UI/Lexicon/HistoryAliasMiningRecords.h"

#include <QSignalSpy>
#include <QThread>
#include <atomic>

namespace wf {
namespace {

// Builds a suggestion whose id and canonical key are both the lower-cased term, so "Kubernetes" is
// indexed under "kubernetes". The heard surface is the first variant, or an empty string when the
// list is empty.
AliasSuggestion suggestion(const QString& term, QStringList variants = {QStringLiteral("kubanetis")},
                           int frequency = 2) {
    AliasSuggestion s;
    s.id = term.toLower();
    s.canonicalKey = s.id;
    s.suggestedTerm = term;
    s.variants = std::move(variants);
    s.heardSurface = s.variants.value(0);
    s.frequency = frequency;
    return s;
}

// Hooks whose index the test hands over itself.
struct ScriptedHooks {
    // The lambdas capture this, so the object must stay in place and outlive every model using its
    // hooks. The context object is ignored on purpose: a late delivery still reaches the callback,
    // and the model itself has to drop it.
    CorrectionLexiconNudge hooks() {
        return {[this](QObject*, CorrectionLexiconNudge::IndexDone done) {
                    ++requests;
                    pending = std::move(done);
                },
                [this](const AliasSuggestion& s) { accepted.push_back(s.suggestedTerm); }};
    }
    // Needs an earlier start(), because that is what fills the pending callback. The list goes
    // through the real indexOf, so keys match those used outside the tests.
    void deliver(const std::vector<AliasSuggestion>& suggestions) {
        pending(LexiconNudgeHooks::indexOf(suggestions));
    }

    int requests = 0;
    // Holds the latest request alone; a second model's request replaces the first one's callback.
    CorrectionLexiconNudge::IndexDone pending;
    std::vector<QString> accepted;
};

TEST(LexiconNudgeModel, OffersTheFirstPlausibleReplacementWithASuggestion) {
    // The misheard words are the third, "kubanetis", and the fifth, "dogger". Each row below
    // changes one, both or neither: commas stuck to a word do not prevent a match, and trailing
    // blanks do not count as a change.
    const QString delivered = QStringLiteral("wir nutzen kubanetis und dogger im Cluster");
    const struct {
        const char* typed;
        const char* expected; // nullptr: no offer
    } cases[] = {
        {"wir nutzen Kubernetes und dogger im Cluster", "Kubernetes"},
        // The first plausible pair has no suggestion; the second one has.
        {"wir nutzen kubanetis und Docker im Cluster", "Docker"},
        {"wir nutzen Kubernetes und Docker im Cluster", "Kubernetes"},
        // Two adjacent words for two others: no one-to-one pair.
        {"wir nutzen Kubernetes Docker im Cluster", nullptr},
        {"wir nutzen Kubernetes, und dogger, im Cluster", "Kubernetes"},
        // Not a mishearing of the word it replaced.
        {"wir nutzen Banane und dogger im Cluster", nullptr},
        {"wir nutzen kubanetis und dogger im Cluster  ", nullptr},
        {"   ", nullptr},
    };
    LexiconNudgeSession session;
    ScriptedHooks scripted;
    LexiconNudgeModel model(scripted.hooks(), session);
    // Without an index even a perfect replacement yields no offer, so typing before the index
    // arrives is harmless.
    EXPECT_FALSE(model.matchingSuggestion(QString::fromUtf8(cases[0].typed), delivered)) << "no index yet";
    model.start();
    // Both suggestions carry the default variant "kubanetis", yet the second row expects "Docker"
    // for "dogger". The lookup therefore goes by the term the user typed and does not require the
    // replaced word to be a listed variant.
    scripted.deliver({suggestion(QStringLiteral("Kubernetes")), suggestion(QStringLiteral("Docker"))});
    for (const auto& c : cases) {
        const auto match = model.matchingSuggestion(QString::fromUtf8(c.typed), delivered);
        if (c.expected == nullptr) {
            EXPECT_FALSE(match) << c.typed;
        } else {
            // Asserts rather than expects, because the next line dereferences the match.
            ASSERT_TRUE(match) << c.typed;
            EXPECT_EQ(match->suggestedTerm, QString::fromUtf8(c.expected)) << c.typed;
        }
    }
}

TEST(LexiconNudgeModel, ThreeDismissalsSilenceEverySheetUntilAnAcceptance) {
    const QString delivered = QStringLiteral("kubanetis läuft");
    const QString typed = QStringLiteral("Kubernetes läuft");
    LexiconNudgeSession session;
    ScriptedHooks scripted;
    // Each call stands for opening another sheet. All of them share one session, which is how
    // dismissals add up although the models are destroyed in between.
    const auto openSheet = [&] {
        auto model = std::make_unique<LexiconNudgeModel>(scripted.hooks(), session);
        model->start();
        scripted.deliver({suggestion(QStringLiteral("Kubernetes"))});
        return model;
    };
    for (int i = 0; i < 3; ++i) {
        auto model = openSheet();
        // Also proves the threshold from below: in the third round two dismissals are already
        // counted and the offer still appears.
        ASSERT_TRUE(model->matchingSuggestion(typed, delivered)) << "sheet " << i;
        model->dismiss();
        EXPECT_FALSE(model->matchingSuggestion(typed, delivered)) << "gone for the rest of the sheet";
    }
    EXPECT_TRUE(session.isSuppressed());
    // The new sheet has its index and was never dismissed itself, so the missing offer comes from
    // the session.
    EXPECT_FALSE(openSheet()->matchingSuggestion(typed, delivered));

    // A separate session, since the one above is already suppressed.
    LexiconNudgeSession fresh;
    LexiconNudgeModel first(scripted.hooks(), fresh);
    first.start();
    scripted.deliver({suggestion(QStringLiteral("Kubernetes"))});
    first.dismiss();
    first.dismiss();
    LexiconNudgeModel second(scripted.hooks(), fresh);
    second.start();
    scripted.deliver({suggestion(QStringLiteral("Kubernetes"))});
    // Accepting does two things at once: it passes the suggestion to the hook, which records its
    // term, and it resets the session's dismissal count.
    second.accept(*second.matchingSuggestion(typed, delivered));
    EXPECT_TRUE(second.isAccepted());
    EXPECT_EQ(scripted.accepted, std::vector<QString>{QStringLiteral("Kubernetes")});
    // Two more dismissals stay below three only if the count restarted at zero. Added to what the
    // first sheet left behind, they would reach at least three and suppress the offer.
    fresh.registerEmptyDismiss();
    fresh.registerEmptyDismiss();
    EXPECT_FALSE(fresh.isSuppressed()) << "the acceptance started the count afresh";
}

TEST(LexiconNudgeModel, AsksOncePerSheetAndDropsAnIndexArrivingAfterTheClose) {
    LexiconNudgeSession session;
    ScriptedHooks scripted;
    LexiconNudgeModel model(scripted.hooks(), session);
    // Attached before start() so that no signal can slip by unseen.
    QSignalSpy changed(&model, &LexiconNudgeModel::changed);
    model.start();
    // The second start() must not issue another request while the first is still outstanding.
    model.start();
    EXPECT_EQ(scripted.requests, 1);
    EXPECT_TRUE(model.isWaitingForIndex());
    model.close();
    // The scripted hook still holds the callback after close(), so this really calls into the
    // closed model, which must neither store the index nor emit changed().
    scripted.deliver({suggestion(QStringLiteral("Kubernetes"))});
    EXPECT_TRUE(model.index().empty());
    EXPECT_EQ(changed.count(), 0);

    LexiconNudgeModel gone(scripted.hooks(), session);
    // Closing is final: a start() that follows it is ignored, and the request count stays at the 1
    // left by the first model.
    gone.close();
    gone.start();
    EXPECT_EQ(scripted.requests, 1) << "a closed sheet asks for nothing";
}

TEST(LexiconNudgeModel, TitleAndMessage) {
    // The frequency of 2 is what shows up as "2×" in the message.
    const auto s = suggestion(QStringLiteral("Kubernetes"), {QStringLiteral("kubanetis")}, 2);
    EXPECT_EQ(LexiconNudgeModel::title(s), QStringLiteral("»Kubernetes« ins Wörterbuch aufnehmen?"));
    EXPECT_EQ(
        LexiconNudgeModel::message(s),
        QStringLiteral("Diesen Begriff hast Du schon 2× korrigiert. Im Wörterbuch korrigiert Wortfunk ihn "
                       "künftig automatisch — bleibt lokal auf diesem Gerät."));
}

TEST(LexiconNudgeHooks, TheIndexKeepsTheFirstSuggestionOfAKey) {
    // Both suggestions share the key "kubernetes" and differ in spelling alone, so the surviving
    // spelling shows which one was kept.
    auto later = suggestion(QStringLiteral("KUBERNETES"));
    later.canonicalKey = QStringLiteral("kubernetes");
    const auto index = LexiconNudgeHooks::indexOf({suggestion(QStringLiteral("Kubernetes")), later});
    ASSERT_EQ(index.size(), 1U);
    EXPECT_EQ(index.at(QStringLiteral("kubernetes")).suggestedTerm, QStringLiteral("Kubernetes"));
}

// Records on which thread the spell checker, and so the miner, is asked.
class ThreadRecordingChecker : public SpellChecker {
public:
    QStringList availableLanguages() const override { return {QStringLiteral("de")}; }
    // Calls every word misspelt, so the outcome does not depend on an installed dictionary.
    bool isCorrect(const QString&, const QString&) const override {
        // Sticky: one call on the GUI thread leaves the flag set, whatever thread later calls come
        // from.
        askedOnGuiThread =
            askedOnGuiThread || QThread::currentThread() == QCoreApplication::instance()->thread();
        asked = true;
        return false;
    }
    // Mutable because isCorrect() is const, atomic because the worker's thread writes what the
    // test's thread reads. This flag keeps the thread check from passing merely because nobody
    // asked.
    mutable std::atomic<bool> asked = false;
    mutable std::atomic<bool> askedOnGuiThread = false;
};

// A real history store and lexicon file in a temporary folder; the worker's
// results wait in `deliveries` until the test hands them over.
class LexiconNudgeStoreTest : public test::HistoryViewTest {
protected:
    void SetUp() override {
        // The application has to exist before the checker runs, which dereferences its instance to
        // find the GUI thread.
        test::ensureApplication();
        HistoryViewTest::SetUp();
        lexicon = LexiconStore::loadOrSeed(lexiconFile());
        worker = std::make_shared<LexiconAliasWorker>(checker, deliveries.executor());
    }
    void TearDown() override {
        worker.reset();
        HistoryViewTest::TearDown();
    }

    QString lexiconFile() const { return dir.file(QStringLiteral("lexicon.json")); }
    // Raw and processed text are the same, so the user's correction is the one difference an entry
    // holds.
    void addCorrected(const QString& processed, const QString& correction) {
        HistoryEntryInit init;
        init.timestamp = QDateTime::currentDateTimeUtc();
        init.rawText = processed;
        init.processedText = processed;
        init.userCorrection = correction;
        store->append(std::make_shared<HistoryEntry>(init));
    }
    // The same replacement in two different sentences, which the miner merges into one suggestion
    // with frequency 2.
    void addTwoCorrections() {
        addCorrected(QStringLiteral("kubanetis läuft wieder"), QStringLiteral("Kubernetes läuft wieder"));
        addCorrected(QStringLiteral("wir nutzen kubanetis"), QStringLiteral("wir nutzen Kubernetes"));
    }
    // Reads the decisions member at the time of the call, so a test that needs decisions must set
    // them first. If no hooks come back, the test is marked as failed and gets empty ones instead
    // of dereferencing nothing.
    CorrectionLexiconNudge hooks(EngineFeedbackPresenting* banners) {
        LexiconNudgeSources sources;
        sources.lexicon = lexiconLibrariesPort(*lexicon);
        sources.historyEntries = historyRecordsPort(*store).entries;
        sources.feedback = banners;
        sources.worker = worker;
        sources.decisions = decisions;
        sources.openRecords = &HistoryAliasMiningRecords::open;
        auto made = LexiconNudgeHooks::make(std::move(sources));
        EXPECT_TRUE(made.has_value());
        return made.value_or(CorrectionLexiconNudge{});
    }
    // Loads the file anew instead of asking the live store, which proves that a change was saved.
    // Entries of switched-off user libraries are included.
    std::vector<LexiconEntry> userEntriesOnDisk() const {
        std::vector<LexiconEntry> out;
        const auto reread = LexiconStore::loadOrSeed(lexiconFile());
        for (const LexiconLibrary& library : reread->libraries()) {
            if (!library.isBuiltIn()) {
                out.insert(out.end(), library.entries.begin(), library.entries.end());
            }
        }
        return out;
    }

    std::shared_ptr<ThreadRecordingChecker> checker = std::make_shared<ThreadRecordingChecker>();
    // Declared before the worker, so it is destroyed after the worker that uses its executor.
    test::HeldDeliveries deliveries;
    std::shared_ptr<LexiconAliasWorker> worker;
    std::unique_ptr<LexiconStore> lexicon;
    std::shared_ptr<AliasSuggestionDecisionSource> decisions; // unset: none decided
    // The test framework builds a new fixture for each test, so dismissals never carry over from
    // one to the next.
    LexiconNudgeSession session;
};

TEST_F(LexiconNudgeStoreTest, TwoCorrectionsOfferTheTermAndAcceptingMergesIntoTheUserEntry) {
    addTwoCorrections();
    // An entry for the same term in lower case, with its own hint and protection, gives the
    // acceptance something to merge into.
    lexicon->add(QStringLiteral("kubernetes"), QStringLiteral("kuba netes"), std::nullopt, true);
    LexiconNudgeModel model(hooks(&feedback), session);
    model.start();
    EXPECT_TRUE(model.isWaitingForIndex());
    ASSERT_TRUE(deliveries.deliver(1));
    EXPECT_TRUE(checker->asked);
    EXPECT_FALSE(checker->askedOnGuiThread) << "the history is mined on the worker";

    // This sentence occurs in neither history entry; the mined term applies to any text with the
    // same replacement.
    const auto match =
        model.matchingSuggestion(QStringLiteral("Kubernetes ist da"), QStringLiteral("kubanetis ist da"));
    ASSERT_TRUE(match);
    EXPECT_EQ(LexiconNudgeModel::title(*match), QStringLiteral("»Kubernetes« ins Wörterbuch aufnehmen?"));
    EXPECT_EQ(match->frequency, 2);

    model.accept(*match);
    const auto entries = userEntriesOnDisk();
    ASSERT_EQ(entries.size(), 1U) << "merged, not added";
    EXPECT_EQ(entries[0].term, QStringLiteral("kubernetes")) << "the entry keeps its spelling";
    // The old hint stays in front and the new variant is appended after a comma.
    EXPECT_EQ(entries[0].soundsLike, QStringLiteral("kuba netes, kubanetis"));
    EXPECT_TRUE(entries[0].isProtected);
    ASSERT_EQ(feedback.shown.size(), 1U);
    const auto& banner = feedback.shown[0];
    // The banner uses the suggestion's spelling, while the stored entry keeps its lower case.
    EXPECT_EQ(banner.message, QStringLiteral("»Kubernetes« ins Wörterbuch aufgenommen."));
    EXPECT_EQ(banner.kind, EngineBanner::Kind::info);
    EXPECT_EQ(banner.detail, std::nullopt);
    EXPECT_EQ(banner.autoDismissAfter, std::chrono::milliseconds(5000));
    EXPECT_FALSE(banner.dismissOnNextSuccess);
    EXPECT_FALSE(banner.action.has_value());
}

TEST_F(LexiconNudgeStoreTest, AnIndexMinedAfterTheSheetClosedIsDropped) {
    addTwoCorrections();
    auto model = std::make_unique<LexiconNudgeModel>(hooks(&feedback), session);
    QSignalSpy changed(model.get(), &LexiconNudgeModel::changed);
    model->start();
    // Closes while the result is still held back, the same race as in the scripted test but
    // through the real worker.
    model->close();
    ASSERT_TRUE(deliveries.deliver(1));
    EXPECT_TRUE(model->index().empty());
    EXPECT_EQ(changed.count(), 0);

    // The sheet's object is gone before the result arrives.
    model = std::make_unique<LexiconNudgeModel>(hooks(&feedback), session);
    model->start();
    // Destroys the model without close(). The worker still delivers, and its callback must cope
    // with the receiver being gone.
    model.reset();
    EXPECT_TRUE(deliveries.deliver(1));
}

TEST_F(LexiconNudgeStoreTest, ARejectedSuggestionNeverReachesTheIndex) {
    addTwoCorrections();
    // The decision is filed under the canonical key, not the displayed spelling. The same two
    // corrections produce an offer elsewhere, so the empty index is due to the rejection.
    const QString file = dir.write(QStringLiteral("alias-suggestion-decisions.json"),
                                   R"({"kubernetes": {"at": "2026-03-01T12:00:00Z", "rejected": true}})");
    decisions =
        std::make_shared<AliasSuggestionDecisionSource>(std::make_unique<AliasSuggestionDecisionStore>(file));
    LexiconNudgeModel model(hooks(&feedback), session);
    model.start();
    ASSERT_TRUE(deliveries.deliver(1));
    EXPECT_TRUE(model.index().empty());
}

TEST_F(LexiconNudgeStoreTest, AcceptingAddsOrMergesByTheUserLibraries) {
    const auto builtIn = [](const QString& term) {
        LexiconLibrary library;
        library.id = QUuid::createUuid();
        library.name = QStringLiteral("Technik");
        library.kind = LexiconLibraryKind::builtIn(QStringLiteral("tech"));
        library.entries.push_back(LexiconEntry::make(term));
        return library;
    };
    const auto user = [](const QString& term, std::optional<QString> soundsLike, bool enabled) {
        LexiconLibrary library;
        library.id = QUuid::createUuid();
        library.name = QStringLiteral("Arbeit");
        library.kind = LexiconLibraryKind::user();
        library.isEnabled = enabled;
        library.entries.push_back(LexiconEntry::make(term, std::move(soundsLike)));
        return library;
    };
    struct Case {
        const char* what;
        std::vector<LexiconLibrary> libraries;
        QStringList variants;
        QString term;                      // the user entry holding the suggestion afterwards
        std::optional<QString> soundsLike; // its hints
        std::size_t userEntries;
    };
    // In the last row "kubanetis" equals the listed "Kubanetis" apart from case and is skipped,
    // while "kubernetis" is new and gets appended, giving "Kubanetis, kubernetis". In the second
    // row there are no hints yet, so both variants are simply joined.
    const std::vector<Case> cases = {
        {"only a built-in library has it: a new user entry",
         {builtIn(QStringLiteral("Kubernetes"))},
         {QStringLiteral("kubanetis")},
         QStringLiteral("Kubernetes"),
         QStringLiteral("kubanetis"),
         1},
        {"a switched-off user library still takes the merge",
         {user(QStringLiteral("KUBERNETES"), std::nullopt, false)},
         {QStringLiteral("kubanetis"), QStringLiteral("kuberneetis")},
         QStringLiteral("KUBERNETES"),
         QStringLiteral("kubanetis, kuberneetis"),
         1},
        {"variants it already lists are not added twice",
         {user(QStringLiteral("Kubernetes"), QStringLiteral("Kubanetis"), true)},
         {QStringLiteral("kubanetis"), QStringLiteral("kubernetis")},
         QStringLiteral("Kubernetes"),
         QStringLiteral("Kubanetis, kubernetis"),
         1},
    };
    for (const Case& c : cases) {
        LexiconStore store(dir.file(QStringLiteral("case.json")), c.libraries);
        const LexiconLibrariesPort port = lexiconLibrariesPort(store);
        // The null banner target is allowed: the lexicon changes and no feedback is shown.
        LexiconNudgeHooks::acceptSuggestion(suggestion(QStringLiteral("Kubernetes"), c.variants), port,
                                            nullptr);
        // The blanks, line break and lower case check that the lookup normalises its term before
        // comparing.
        const auto found = LexiconNudgeHooks::userLibEntry(port, QStringLiteral("  kubernetes\n"));
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->second.term, c.term) << c.what;
        EXPECT_EQ(found->second.soundsLike, c.soundsLike) << c.what;
        // Counts across all user libraries, so an entry added beside the merged one would show up
        // as 2. The built-in entry of the first row is left out.
        std::size_t userEntries = 0;
        for (const LexiconLibrary& library : store.libraries()) {
            userEntries += library.isBuiltIn() ? 0 : library.entries.size();
        }
        EXPECT_EQ(userEntries, c.userEntries) << c.what;
    }
    LexiconStore empty(dir.file(QStringLiteral("empty.json")), {});
    EXPECT_FALSE(LexiconNudgeHooks::userLibEntry(lexiconLibrariesPort(empty), QStringLiteral("  ")));
}

TEST_F(LexiconNudgeStoreTest, NoHooksWithoutALexicon) {
    LexiconNudgeSources sources;
    sources.historyEntries = historyRecordsPort(*store).entries;
    sources.worker = worker;
    // The absence of a lexicon is reported as an empty optional, which callers must check before
    // building a model.
    EXPECT_FALSE(LexiconNudgeHooks::make(sources).has_value());
}

} // namespace
} // namespace wf
