/*
 * Drives a VadModelDownloadController through scripted coordinators in place of real downloads. A
 * test starts an attempt, has its coordinator send reports, pumps the Qt event loop and then
 * compares the controller's state and coordinator pointer. The factory handed to the controller
 * records what it makes, so the length of that list is the number of attempts so far. A report
 * shows in the state after deliver() has run, so the checks have to follow it.
 */
#include "Models/DownloadPrinters.h"
#include "Models/DownloadTestSupport.h"
#include "Models/ScriptedDownloadCoordinator.h"
#include "Models/VadModelDownloadController.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace wf {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in wf itself; in the
// unnamed namespace below it would be missed when a failed comparison is printed.
inline void PrintTo(const VadModelDownloadController::State& state, std::ostream* out) {
    *out << "kind " << static_cast<int>(state.kind) << " fraction " << state.fractionCompleted << " bytes "
         << state.bytesDownloaded << "/" << state.totalBytes << " rate " << state.bytesPerSecond
         << " message " << state.message.toStdString();
}

namespace {

using State = VadModelDownloadController::State;
using test::ScriptedCoordinator;

// The rate defaults to 0 for tests that look at the fraction alone: progress(5, 10) ends up as
// downloading(0.5, 5, 10, 0).
ModelDownloadState progress(std::int64_t done, std::int64_t total, double rate = 0) {
    return ModelDownloadState::downloading({QStringLiteral("ggml-silero-v6.2.0.bin"), done, total, rate, {}});
}

// Lets the queued reports reach the controller.
void deliver() {
    // Several passes, so that an event posted while an earlier pass runs still gets its turn.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

// The controller's factory lambda writes into `coordinators`, which is declared first and
// therefore outlives the controller.
class VadController : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureCoreApp();
        // The state is copied inside the signal, so the list holds the sequence of states and not
        // just the last one.
        QObject::connect(&controller, &VadModelDownloadController::stateChanged,
                         [this] { notified.push_back(controller.state()); });
    }
    void TearDown() override {
        // Every attempt the test left running ends; the workers return at once anyway.
        for (const auto& made : coordinators) {
            // Covers tests that finish right after a start, before the coordinator has begun to
            // run.
            ASSERT_TRUE(test::spinUntil([&] { return made->started.load(); }));
        }
    }
    ScriptedCoordinator& last() { return *coordinators.back(); }

    // Shared ownership keeps a coordinator usable after the controller has let go of it, which the
    // test of late reports relies on.
    std::vector<std::shared_ptr<ScriptedCoordinator>> coordinators;
    VadModelDownloadController controller{[this] {
        coordinators.push_back(std::make_shared<ScriptedCoordinator>());
        return coordinators.back();
    }};
    std::vector<State> notified;
};

TEST_F(VadController, StartsOneAttemptAtATimeAndShowsZerosBeforeTheFirstReport) {
    EXPECT_EQ(controller.state(), State::idle());
    EXPECT_EQ(controller.coordinator(), nullptr);
    EXPECT_TRUE(coordinators.empty()); // nothing is made before a start

    controller.startDownload();
    ASSERT_EQ(coordinators.size(), 1U);
    EXPECT_EQ(controller.state(), State::downloading(0, 0, 0, 0));
    EXPECT_TRUE(controller.isActive());
    EXPECT_EQ(controller.coordinator(), coordinators.front());
    ASSERT_TRUE(test::spinUntil([&] { return last().started.load(); }));

    // While downloading or verifying a start keeps the coordinator.
    controller.startDownload();
    // Verifying counts as active just as downloading does, so the start after it must not call the
    // factory again.
    last().report(ModelDownloadState::verifying(QStringLiteral("Silero-VAD-Bundle")));
    deliver();
    EXPECT_EQ(controller.state(), State::verifying());
    controller.startDownload();
    EXPECT_EQ(coordinators.size(), 1U);
    EXPECT_EQ(controller.coordinator(), coordinators.front());

    last().report(ModelDownloadState::completed());
    deliver();
    EXPECT_EQ(controller.state(), State::completed());
    EXPECT_FALSE(controller.isActive());
    EXPECT_EQ(controller.coordinator(), nullptr);

    // After the end a start is a new attempt with a new coordinator.
    controller.startDownload();
    ASSERT_EQ(coordinators.size(), 2U);
    EXPECT_EQ(controller.coordinator(), coordinators.back());
    EXPECT_EQ(controller.state(), State::downloading(0, 0, 0, 0));
}

// Runs the reports one after another on the same controller, so it also shows that an attempt
// begins cleanly whatever state the previous one ended in.
TEST_F(VadController, EachEndingReportEndsTheAttemptWithItsState) {
    struct Case {
        ModelDownloadState report;
        State expected;
        bool keepsCoordinator;
    };
    // Numbers in an error reach the shown text: networkTimeout(60) gives "60 s" and httpError(503)
    // gives "HTTP 503", while the two hashes of a mismatch stay out of it.
    const Case cases[] = {
        {ModelDownloadState::paused(100, QStringLiteral("f")), State::idle(), false},
        {ModelDownloadState::completed(), State::completed(), false},
        {ModelDownloadState::failed(ModelDownloadError::networkTimeout(60)),
         State::failed(QStringLiteral("Verbindung hat zu lange gebraucht (60 s).")), false},
        {ModelDownloadState::failed(ModelDownloadError::httpError(503, QStringLiteral("f"))),
         State::failed(QStringLiteral("Server-Fehler (HTTP 503).")), false},
        {ModelDownloadState::failed(
             ModelDownloadError::hashMismatch(QString(64, '0'), QString(64, '1'), QStringLiteral("f"))),
         State::failed(QStringLiteral("Prüfsumme stimmt nicht — Datei beschädigt.")), false},
        // An idle report shows idle but ends nothing.
        {ModelDownloadState::idle(), State::idle(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report.description().toStdString());
        controller.retry();
        // The zeros prove that the previous case's result, such as a failure text, is gone before
        // the next report is sent.
        ASSERT_EQ(controller.state(), State::downloading(0, 0, 0, 0));
        last().report(c.report);
        deliver();
        EXPECT_EQ(controller.state(), c.expected);
        EXPECT_EQ(controller.coordinator() != nullptr, c.keepsCoordinator);
    }
    // The idle report left the attempt running but not active: a start begins anew.
    const auto before = coordinators.size();
    controller.startDownload();
    EXPECT_EQ(coordinators.size(), before + 1);
}

// cancel() merely passes the wish on; state and coordinator stay as they are until the cancelled
// report arrives.
TEST_F(VadController, CancelAsksTheCoordinatorAndWaitsForItsReport) {
    controller.cancel(); // no coordinator: nothing to ask
    controller.startDownload();
    controller.cancel();
    EXPECT_EQ(last().cancels.load(), 1);
    EXPECT_EQ(controller.state(), State::downloading(0, 0, 0, 0));
    EXPECT_NE(controller.coordinator(), nullptr);

    last().report(ModelDownloadState::failed(ModelDownloadError::cancelled()));
    deliver();
    EXPECT_EQ(controller.state(), State::idle()) << "a cancel is no failure";
    EXPECT_EQ(controller.coordinator(), nullptr);
    controller.cancel(); // after the end: nobody is asked
    EXPECT_EQ(last().cancels.load(), 1);
}

TEST_F(VadController, NotifiesOnlyRealChangesAndIgnoresReportsAfterTheEnd) {
    controller.startDownload();
    // The reports are sent without a deliver() in between, so the two behind the paused one are
    // not held back by the test.
    last().report(progress(100, 0, 5));
    last().report(progress(250, 1000, 50));
    // A repeat of the same values leaves the state equal and sends no signal. The start and six
    // reports thus give four entries, with 250 of 1000 shown as 0.25.
    last().report(progress(250, 1000, 50));
    last().report(ModelDownloadState::paused(250, QStringLiteral("f")));
    // Paused does not end the stream: these arrive, but nobody listens.
    last().report(progress(500, 1000, 50));
    last().report(ModelDownloadState::completed());
    deliver();
    const std::vector<State> expected = {
        State::downloading(0, 0, 0, 0),
        State::downloading(0, 100, 0, 5), // a total below 1 shows a fraction of 0
        State::downloading(0.25, 250, 1000, 50),
        State::idle(),
    };
    EXPECT_EQ(notified, expected);
    EXPECT_EQ(controller.state(), State::idle());
    EXPECT_EQ(controller.coordinator(), nullptr);
}

TEST_F(VadController, RetryDropsTheOldAttemptBeforeStarting) {
    controller.startDownload();
    // Keeps the first coordinator at hand, since last() means the second one after the retry.
    auto first = coordinators.back();
    first->report(ModelDownloadState::failed(ModelDownloadError::offline()));
    deliver();
    EXPECT_EQ(controller.state(),
              State::failed(QStringLiteral("Keine Internetverbindung oder Server nicht erreichbar.")));

    controller.retry();
    ASSERT_EQ(coordinators.size(), 2U);
    EXPECT_EQ(controller.state(), State::downloading(0, 0, 0, 0));
    // The first stream's late reports do not reach the new attempt.
    first->report(progress(10, 10));
    deliver();
    EXPECT_EQ(controller.state(), State::downloading(0, 0, 0, 0));
    // The counterpart: the new attempt's own report does arrive, so the unchanged zeros above were
    // not due to a controller that had stopped listening.
    last().report(progress(5, 10));
    deliver();
    EXPECT_EQ(controller.state(), State::downloading(0.5, 5, 10, 0));
}

TEST(VadControllerFactory, MakesANewSileroDownloaderPerCall) {
    const auto factory =
        VadModelDownloadController::sileroFactory(QStringLiteral("/nonexistent/silero-vad"), nullptr);
    // Both results are held while they are compared; had the first been freed, the second could
    // have received the same address.
    const auto first = factory();
    const auto second = factory();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->engineDisplayName(), QStringLiteral("Silero VAD"));
}

} // namespace
} // namespace wf
