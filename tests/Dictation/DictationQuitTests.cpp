// The quit's wait for the dictations in flight, on the runs' own bookkeeping
// with the state machine, the paste and the display as plain answers: what it
// waits for, what it holds while the chord's keys are down, what it says.
#include "support/EventLog.h"

#include "Dictation/DictationQuit.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

using namespace wf;
using namespace std::chrono_literals;

namespace {

class QuitTest : public ::testing::Test {
protected:
    DictationQuit::Parts parts() {
        DictationQuit::Parts p;
        p.runs = &runs;
        p.releaseRecording = [this] {
            if (!recording) {
                return false;
            }
            recording = false;
            runs.started(); // the recording so far goes on as a dictation
            return true;
        };
        p.releasesPending = [] { return false; };
        p.chordKeysDown = [this] { return chordDown; };
        p.pasting = [this] { return pastingNow; };
        p.displayLost = [] { return false; };
        p.stopPasting = [this] {
            ++stops;
            pastingNow = afterStopPasting;
        };
        p.waiting = [this](const DictationQuitReport& sofar, std::chrono::milliseconds left) {
            waitingTexts.push_back(sofar.waitingText(left));
        };
        return p;
    }

    static DictationOutcome transcribed(const QString& text) {
        DictationOutcome outcome;
        outcome.kind = DictationOutcome::Kind::transcribed;
        outcome.runID = QUuid::createUuid();
        outcome.finished.runID = outcome.runID;
        outcome.finished.processed = text;
        return outcome;
    }

    // Runs `action` on this thread after `delay`, inside the quit's wait (a
    // delay of 0: at its first turn, however loaded the machine).
    static void later(std::chrono::milliseconds delay, std::function<void()> action) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(action));
    }

    test::EventLog log;
    std::vector<QUuid> finished; // in the order they were finished
    // The kept-audio store's check of the standby key, answered at the
    // wait's next turn with `keyCheck` (never while `keyCheckAnswers` is off).
    DictationRunsInFlight::KeyCheck keyCheck;
    bool keyCheckAnswers = true;
    int keyChecks = 0;
    DictationRunsInFlight freshRuns() {
        return DictationRunsInFlight{[this](DictationOutcome outcome) { finished.push_back(outcome.runID); },
                                     nullptr,
                                     [this](std::function<void(DictationRunsInFlight::KeyCheck)> answered) {
                                         ++keyChecks;
                                         if (keyCheckAnswers) {
                                             later(0ms, [this, answered] { answered(keyCheck); });
                                         }
                                     }};
    }
    DictationRunsInFlight runs = freshRuns();
    bool recording = false;
    bool chordDown = false;
    bool pastingNow = false;
    bool afterStopPasting = false; // what the paste answers once delivery stopped
    int stops = 0;
    std::vector<QString> waitingTexts;
    DictationQuit quit{parts()};
};

TEST_F(QuitTest, TheChordHeldAtQuitHoldsItsTextUntilTheKeysComeUp) {
    recording = true;
    chordDown = true;
    auto outcome = std::make_shared<DictationOutcome>(transcribed(QStringLiteral("Hallo Welt")));
    const QUuid id = outcome->runID;
    later(0ms, [this, outcome] { runs.arrived(std::move(*outcome)); });
    later(150ms, [&] {
        EXPECT_TRUE(finished.empty()) << "held while the keys are down";
        chordDown = false;
    });

    const auto result = quit.finish(5s);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(finished, std::vector<QUuid>{id});
    EXPECT_EQ(stops, 0) << "its paste goes ahead";
    ASSERT_TRUE(result.report);
    EXPECT_TRUE(result.report->userText().isEmpty());
    EXPECT_EQ(log.withEvent(QStringLiteral("lifecycle.quit.heldRecordingReleased")).size(), 1u);
    EXPECT_TRUE(log.withEvent(QStringLiteral("lifecycle.quit.notPastedChordHeld")).empty());
}

// The keys stay down: the text goes to the history only, and that is what the
// log and the notice say; the delivery stopped for it leaves no "paste still
// running" behind.
TEST_F(QuitTest, KeysThatStayDownSayTheTextIsNotPastedAndNoPasteWasRunning) {
    recording = true;
    chordDown = true;
    afterStopPasting = true; // the skipped paste still sits in the injector's queue
    auto outcome = std::make_shared<DictationOutcome>(transcribed(QStringLiteral("Hallo Welt")));
    const QUuid id = outcome->runID;
    later(0ms, [this, outcome] { runs.arrived(std::move(*outcome)); });

    const auto result = quit.finish(300ms);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(finished, std::vector<QUuid>{id}) << "stored, not pasted";
    ASSERT_TRUE(result.report);
    EXPECT_EQ(result.report->notPastedChordHeld, 1);
    EXPECT_FALSE(result.report->pasteUnfinished);
    EXPECT_EQ(result.report->userText(),
              QStringLiteral("Ein Diktat wurde beim Beenden nicht eingefügt, weil das Tastenkürzel noch "
                             "gedrückt war. Der Text steht im Verlauf."));
    EXPECT_EQ(log.withEvent(QStringLiteral("lifecycle.quit.notPastedChordHeld")).size(), 1u);
    EXPECT_TRUE(log.withEvent(QStringLiteral("lifecycle.quit.pasteUnfinished")).empty());
}

TEST_F(QuitTest, APasteStillRunningAtTheBoundIsSaid) {
    pastingNow = true;
    const auto result = quit.finish(200ms);
    EXPECT_FALSE(result.finished);
    ASSERT_TRUE(result.report);
    EXPECT_TRUE(result.report->pasteUnfinished);
    EXPECT_EQ(
        result.report->userText(),
        QStringLiteral("Ein Diktat wurde beim Beenden nicht mehr eingefügt. Der Text steht im Verlauf."));
    EXPECT_EQ(log.withEvent(QStringLiteral("lifecycle.quit.pasteUnfinished")).size(), 1u);
}

TEST_F(QuitTest, ARunCutShortIsReportedOnceAndWhatEndsAfterTheReportIsHeld) {
    const QUuid id = QUuid::createUuid();
    runs.started();
    runs.keeping(id);
    later(0ms, [&] { runs.kept(id, std::nullopt, false); });
    runs.started(); // a re-transcription: its recording is where it was

    const auto result = quit.finish(300ms);
    EXPECT_FALSE(result.finished);
    ASSERT_TRUE(result.report);
    EXPECT_EQ(result.report->inFlight, 2);
    EXPECT_EQ(result.report->kept, 1);
    EXPECT_EQ(result.report->lostCount(), 0);
    EXPECT_EQ(result.report->withoutRecording, 1) << "every run is counted";
    const auto records = log.withEvent(QStringLiteral("lifecycle.quit.runsKept"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(test::EventLog::meta(records[0], QStringLiteral("kept")), QStringLiteral("1"));
    EXPECT_EQ(test::EventLog::meta(records[0], QStringLiteral("withoutRecording")), QStringLiteral("1"));
    // The window heard the wait: for what, and what would happen to it.
    ASSERT_FALSE(waitingTexts.empty());
    EXPECT_TRUE(waitingTexts.back().startsWith(QStringLiteral("2 Diktate laufen noch.")));
    EXPECT_TRUE(waitingTexts.back().contains(QStringLiteral("beim nächsten Start im Verlauf")))
        << qPrintable(waitingTexts.back());

    // The run ends after the report: it stays as the report said while the
    // quit goes on, neither stored nor pasted.
    DictationOutcome late = transcribed(QStringLiteral("zu spät"));
    late.runID = id;
    runs.arrived(std::move(late));
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(runs.held(), 1);
}

// The quit checks the standby key again before it promises anything: the
// recordings sealed with it count as still being written until the answer,
// and a key that cannot be written again loses them, with the reason; a
// recording sealed with the history key stays kept either way.
TEST_F(QuitTest, RecordingsSealedWithTheStandbyKeyArePromisedOnlyOnceTheKeyIsChecked) {
    using Failure = PendingAudioStore::KeepFailure;
    struct Case {
        const char* name;
        bool answers;
        std::optional<Failure> failure;
        int kept;
        std::vector<Failure> lost;
        int stillWriting;
    };
    const Case cases[] = {
        {"the key is in place", true, std::nullopt, 2, {}, 0},
        {"the key cannot be written again", true, Failure::noSpace, 1, {Failure::noSpace}, 0},
        {"the key file cannot be read", true, Failure::keyUnreadable, 1, {Failure::keyUnreadable}, 0},
        {"no answer within the bound", false, std::nullopt, 0, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runs = freshRuns();
        keyChecks = 0;
        keyCheckAnswers = c.answers;
        keyCheck = c.failure ? DictationRunsInFlight::KeyCheck(std::unexpected(*c.failure))
                             : DictationRunsInFlight::KeyCheck{};
        const QUuid standby = QUuid::createUuid();
        const QUuid historyKey = QUuid::createUuid();
        for (const auto& [id, sealedWithStandby] : {std::pair{standby, true}, std::pair{historyKey, false}}) {
            runs.started();
            runs.keeping(id);
            runs.kept(id, std::nullopt, sealedWithStandby);
        }
        DictationQuit once{parts()};
        const auto result = once.finish(300ms);
        EXPECT_EQ(keyChecks, 1);
        EXPECT_FALSE(result.finished);
        ASSERT_TRUE(result.report);
        EXPECT_EQ(result.report->inFlight, 2);
        EXPECT_EQ(result.report->kept, c.kept);
        EXPECT_EQ(result.report->lost, c.lost);
        EXPECT_EQ(result.report->stillWriting, c.stillWriting);
        if (c.failure) {
            EXPECT_TRUE(result.report->userText().contains(PendingAudioStore::reasonText(*c.failure)))
                << qPrintable(result.report->userText());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
