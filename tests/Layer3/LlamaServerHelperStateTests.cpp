// The helper's bookkeeping: crash-loop policy and tracker, the boot duration
// store and the memory probe.
#include "Layer3/HelperBootDurationStore.h"
#include "Layer3/LlamaServerCrashLoop.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace wf {
namespace {

// Checks the state kept about the helper without starting one. The policy is given the time with
// each call and the tracker a clock function, so cooldowns of minutes pass without waiting. The
// duration store writes to a defaults file in a temporary folder. The probe reads a scripted
// process table and has a polling interval of one hour, so its samples come from the calls the
// test makes, tick() above all; one test at the end samples this process instead.
TEST(LlamaServerCrashLoopPolicy, FastAndSlowCrashesAtTheThreshold) {
    struct Case {
        double uptime;
        int countAfter;
    };
    // Two fast crashes first, then the crash under test.
    for (const Case& c : {Case{60.0, 0}, Case{59.9, 3}, Case{0.0, 3}, Case{NAN, 0}, Case{3600, 0}}) {
        LlamaServerCrashLoopPolicy policy;
        policy.registerCrash(1, 0);
        policy.registerCrash(1, 0);
        policy.registerCrash(c.uptime, 100);
        EXPECT_EQ(policy.consecutiveFastCrashes, c.countAfter) << c.uptime;
        // The delay is asked for at the moment of the crash, when a cooldown that has just begun
        // must already show.
        EXPECT_EQ(policy.retryDelay(100).has_value(), c.countAfter == 3) << c.uptime;
    }
}

TEST(LlamaServerCrashLoopPolicy, CooldownsDoubleUpToTenMinutesAndOutliveTheirEnd) {
    LlamaServerCrashLoopPolicy policy;
    policy.registerCrash(0, 0);
    policy.registerCrash(0, 0);
    EXPECT_FALSE(policy.retryDelay(0));
    double now = 1000;
    // The third crash at 1000 blocks restarts until 1060, the next one at 1065 until 1185, and so
    // on. After 480 the doubled value would be 960, so the limit of 600 takes over and stays.
    for (double expected : {60.0, 120.0, 240.0, 480.0, 600.0, 600.0}) {
        policy.registerCrash(0, now);
        ASSERT_TRUE(policy.retryDelay(now));
        EXPECT_DOUBLE_EQ(*policy.retryDelay(now), expected);
        // Sums such as 1060 - 0.1 are not exact in binary, hence the tolerance.
        EXPECT_NEAR(*policy.retryDelay(now + expected - 0.1), 0.1, 1e-9);
        // The end itself lies outside the cooldown: at 1060 a restart is allowed again.
        EXPECT_FALSE(policy.retryDelay(now + expected)) << "the cooldown ends on time";
        // The count of fast crashes must survive an expired cooldown, or the next crash would be
        // the first of a new row and open none.
        now += expected + 5; // the next crash comes after the cooldown expired
    }
}

TEST(LlamaServerCrashLoopPolicy, ASlowCrashRestartsTheCount) {
    LlamaServerCrashLoopPolicy policy;
    policy.registerCrash(1, 0);
    policy.registerCrash(1, 0);
    // The count goes 1, 2, then 0 here, then 1 and 2 again, one short of the threshold. Without
    // the restart the two later crashes would open a cooldown.
    policy.registerCrash(120, 0);
    policy.registerCrash(1, 0);
    policy.registerCrash(1, 0);
    EXPECT_FALSE(policy.retryDelay(0));
    EXPECT_EQ(policy.consecutiveFastCrashes, 2);
}

TEST(LlamaServerCrashLoopTracker, ResetEndsTheCooldownAndOnlyCooldownsAreAnnounced) {
    double now = 50;
    // The clock reads the local by reference, so the test moves time by assigning to now.
    LlamaServerCrashLoopTracker tracker([&] { return now; });
    int announced = 0;
    tracker.addObserver([&] { ++announced; });
    for (int i = 0; i < 2; ++i) {
        tracker.registerCrash(0); // a start failure counts as fast
        // After one or two crashes there is nothing to announce; the call returns false and the
        // observer stays silent.
        EXPECT_FALSE(tracker.announceIfCoolingDown());
    }
    tracker.registerCrash(0);
    EXPECT_TRUE(tracker.announceIfCoolingDown());
    EXPECT_EQ(announced, 1);
    now = 80;
    // The third crash at 50 opened 60 seconds that end at 110, so 30 are left at 80.
    EXPECT_DOUBLE_EQ(*tracker.retryDelay(), 30);
    // Gives the tracker a boot result first, so that the empty one after reset() shows it was
    // cleared.
    tracker.recordBoot(false);
    tracker.reset();
    EXPECT_FALSE(tracker.retryDelay());
    EXPECT_EQ(tracker.consecutiveFastCrashes(), 0);
    EXPECT_EQ(tracker.lastBootSucceeded(), std::nullopt);
    EXPECT_FALSE(tracker.announceIfCoolingDown());
    EXPECT_EQ(announced, 1);
}

TEST(LlamaServerCrashLoopTracker, RunsOnAMonotonicClock) {
    const double first = bootTimeSeconds();
    const double second = bootTimeSeconds();
    EXPECT_GT(first, 0);
    // Two readings may fall on the same tick, so equality is allowed.
    EXPECT_GE(second, first);
}

TEST(HelperBootDurationStore, StoresOnlyInsideTheWindowAndNeverClears) {
    test::TempDir dir;
    JSONFileUserDefaults defaults(dir.file(QStringLiteral("defaults.json")));
    EXPECT_FALSE(HelperBootDurationStore::lastDurationSec(defaults));

    struct Step {
        double recorded;
        double expected;
    };
    // The order matters, as each rejected value must leave the one stored before it: 4.99 leaves
    // 5, 180.01 leaves 180, NAN and -1 leave 42.5. Both ends, 5 and 180, belong to the window.
    for (const Step& step : {Step{5.0, 5.0}, Step{4.99, 5.0}, Step{180.0, 180.0}, Step{180.01, 180.0},
                             Step{42.5, 42.5}, Step{NAN, 42.5}, Step{-1, 42.5}}) {
        HelperBootDurationStore::record(step.recorded, defaults);
        ASSERT_TRUE(HelperBootDurationStore::lastDurationSec(defaults)) << step.recorded;
        EXPECT_DOUBLE_EQ(*HelperBootDurationStore::lastDurationSec(defaults), step.expected) << step.recorded;
    }

    // The text "12" would be inside the window as a number, so it is the stored type that makes
    // the read fail.
    defaults.setString(QString::fromLatin1(HelperBootDurationStore::key), QStringLiteral("12"));
    EXPECT_FALSE(HelperBootDurationStore::lastDurationSec(defaults)) << "text is not a duration";
}

// A scripted process table for the probe: resident bytes per pid (absent: the
// sample fails) and the pids that are gone.
struct FakeProcesses {
    // A pid that is present with an empty value fails its sample too, which lets a test break a
    // process it has sampled before.
    std::map<pid_t, std::optional<std::int64_t>> resident;
    // Reading an unknown pid yields false, so a process counts as alive unless a test says
    // otherwise.
    std::map<pid_t, bool> gone;
    int samples = 0;

    // The functions keep a pointer to this table, so the table has to be declared before the probe
    // that uses it. The hour keeps the timer from firing during a test.
    LlamaServerMemoryProbe::Config config() {
        return {[this](pid_t pid) {
                    ++samples;
                    auto it = resident.find(pid);
                    return it == resident.end() ? std::nullopt : it->second;
                },
                [this](pid_t pid) { return gone[pid]; }, std::chrono::hours(1)};
    }
};

TEST(LlamaServerMemoryProbe, SamplesAtOnceAndKeepsValuesThroughTwoMisses) {
    FakeProcesses table;
    table.resident[100] = 4096;
    LlamaServerMemoryProbe probe(table.config());
    QObject view;
    // Watching is set before the pid arrives, so the new pid has a viewer and polling begins with
    // it.
    probe.setWatching(&view, true);
    probe.setHelperPID(100);
    EXPECT_EQ(probe.helperResidentBytes(), 4096) << "no wait for the first sample";
    EXPECT_TRUE(probe.isPolling());

    table.resident[100] = std::nullopt;
    probe.tick();
    probe.tick();
    EXPECT_EQ(probe.helperResidentBytes(), 4096);
    table.resident[100] = 8192;
    probe.tick(); // a success in between resets the count
    table.resident[100] = std::nullopt;
    // The fourth miss altogether, but with the success in between only two follow each other, and
    // the value is dropped after three in a row at the earliest.
    probe.tick();
    probe.tick();
    EXPECT_EQ(probe.helperResidentBytes(), 8192);
    EXPECT_EQ(probe.currentPID(), 100);
}

TEST(LlamaServerMemoryProbe, ThreeMissesClearADeadProcessButResumeALiveOne) {
    // The samples fail alike in both rounds; whether the process is reported gone decides between
    // clearing the state and keeping it.
    for (bool gone : {true, false}) {
        FakeProcesses table;
        table.resident[7] = 1000;
        table.gone[7] = gone;
        LlamaServerMemoryProbe probe(table.config());
        probe.setHelperPID(7);
        // Pinned beforehand, so that a cleared pid can be seen to take the pinned mark along.
        probe.setMemoryPinned(true);
        table.resident[7] = std::nullopt;
        test::LogCapture logs;
        // No view watches, so nothing polls here; tick() samples all the same when called
        // directly.
        for (int i = 0; i < 3; ++i) {
            probe.tick();
        }
        if (gone) {
            EXPECT_FALSE(probe.currentPID());
            EXPECT_FALSE(probe.helperResidentBytes());
            EXPECT_FALSE(probe.isMemoryPinned());
            EXPECT_FALSE(probe.isPolling());
        } else {
            EXPECT_EQ(probe.currentPID(), 7);
            EXPECT_EQ(probe.helperResidentBytes(), 1000);
            EXPECT_TRUE(probe.isMemoryPinned());
            bool resumed = false;
            for (const auto& line : logs.lines()) {
                resumed |= line.type == QtInfoMsg &&
                           line.message ==
                               QStringLiteral("memory probe: pid=7 alive after 3 nil samples — resuming");
            }
            EXPECT_TRUE(resumed);
        }
    }
}

TEST(LlamaServerMemoryProbe, FollowsANewPidWithTheSameLoopAndNotifiesRealChangesOnly) {
    FakeProcesses table;
    table.resident[1] = 10;
    table.resident[2] = 20;
    LlamaServerMemoryProbe probe(table.config());
    QObject view;
    probe.setWatching(&view, true);
    // Attached after the set-up, so the first change it counts is the booting mark, which is set
    // twice but changes once.
    QSignalSpy spy(&probe, &LlamaServerMemoryProbe::changed);
    probe.setBooting(true);
    probe.setBooting(true);
    EXPECT_EQ(spy.count(), 1);

    probe.setHelperPID(1);
    // Moves straight from one pid to the next with no empty pid between; the value must be that of
    // the new process at once.
    probe.setHelperPID(2);
    EXPECT_EQ(probe.helperResidentBytes(), 20);
    table.resident[2] = 30;
    probe.tick();
    EXPECT_EQ(probe.helperResidentBytes(), 30);
    EXPECT_TRUE(probe.isPolling());

    test::LogCapture logs;
    probe.setHelperPID(std::nullopt);
    probe.setHelperPID(std::nullopt); // idle: logs again, changes nothing
    EXPECT_FALSE(probe.isPolling());
    EXPECT_FALSE(probe.helperResidentBytes());
    EXPECT_EQ(logs.lines().size(), 2u);
}

TEST(LlamaServerMemoryProbe, PollsOnlyWhileAViewShowsTheMemory) {
    FakeProcesses table;
    table.resident[9] = 100;
    LlamaServerMemoryProbe probe(table.config());
    probe.setHelperPID(9);
    EXPECT_EQ(probe.helperResidentBytes(), 100) << "the helper's start is sampled once";
    EXPECT_FALSE(probe.isPolling()) << "nobody shows it";

    table.resident[9] = 200;
    // On the heap, so that the view can be destroyed in the middle of the test.
    auto card = std::make_unique<QObject>();
    QObject page;
    probe.setWatching(card.get(), true);
    EXPECT_TRUE(probe.isPolling());
    EXPECT_EQ(probe.helperResidentBytes(), 200) << "a view that comes sees a fresh value";
    probe.setWatching(&page, true);
    probe.setWatching(card.get(), true);
    // One sample came with the pid and one with the first viewer; the second viewer and the
    // repeated call add none.
    EXPECT_EQ(table.samples, 2) << "only the first viewer asks for a sample";

    probe.setWatching(&page, false);
    EXPECT_TRUE(probe.isPolling());
    // The card was registered twice, yet its end alone leaves the probe unwatched: viewers are
    // kept once each, not counted by call.
    card.reset(); // a view that goes away stops watching
    EXPECT_FALSE(probe.isWatched());
    EXPECT_FALSE(probe.isPolling());

    probe.setWatching(&page, true);
    EXPECT_TRUE(probe.isPolling());
    // Losing the helper stops the polling but keeps the viewer, so the next pid starts it again
    // without a new setWatching().
    probe.setHelperPID(std::nullopt);
    EXPECT_FALSE(probe.isPolling()) << "no helper, nothing to poll";
    EXPECT_TRUE(probe.isWatched());
    probe.setHelperPID(9);
    EXPECT_TRUE(probe.isPolling());
}

TEST(LlamaServerMemoryProbe, AFailedFirstSampleReadsNil) {
    FakeProcesses table;
    LlamaServerMemoryProbe probe(table.config());
    test::LogCapture logs;
    // The table knows no pid 55, so the very first sample fails, and the log says so instead of
    // showing a size.
    probe.setHelperPID(55);
    EXPECT_FALSE(probe.helperResidentBytes());
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].message, QStringLiteral("memory probe: PID=55 firstSample=nil"));
}

TEST(LlamaServerMemoryProbe, TheTimerSamplesThisProcess) {
    LlamaServerMemoryProbe probe({{}, {}, std::chrono::milliseconds(10)});
    QObject view;
    probe.setWatching(&view, true);
    probe.setHelperPID(::getpid());
    // No event loop has run since the pid was set, so this value comes from the immediate sample.
    // With both functions left empty, the probe has to read the process by its own means.
    ASSERT_TRUE(probe.helperResidentBytes());
    EXPECT_GT(*probe.helperResidentBytes(), 0);
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Qt timers and the event loop need an application object, so it is created before the tests
    // run and outlives them.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
