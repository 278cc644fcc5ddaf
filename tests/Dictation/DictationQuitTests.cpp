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
    DictationRunsInFlight runs{[this](DictationOutcome outcome) { finished.push_back(outcome.runID); },
                               nullptr};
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
    later(0ms, [&] { runs.kept(id, std::nullopt); });

    const auto result = quit.finish(300ms);
    EXPECT_FALSE(result.finished);
    ASSERT_TRUE(result.report);
    EXPECT_EQ(result.report->inFlight, 1);
    EXPECT_EQ(result.report->kept, 1);
    EXPECT_EQ(result.report->lostCount(), 0);
    const auto records = log.withEvent(QStringLiteral("lifecycle.quit.runsKept"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(test::EventLog::meta(records[0], QStringLiteral("kept")), QStringLiteral("1"));
    // The window heard the wait: for what, and what would happen to it.
    ASSERT_FALSE(waitingTexts.empty());
    EXPECT_TRUE(waitingTexts.back().startsWith(QStringLiteral("1 Diktat läuft noch.")));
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
