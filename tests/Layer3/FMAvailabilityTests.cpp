/*
 * Tests an availability object that asks a probe in the background, stores the first answer and
 * keeps it for its lifetime. A probe held back by a latch lets the tests act while the question is
 * still open, for example by asking again or destroying the object. Because the answer arrives
 * asynchronously, the tests wait for a condition before they check it. The later tests use the
 * real probe, once on a scripted runtime and once with its defaults.
 */
#include "Layer3/FMAvailability.h"
#include "Layer3/ScriptedFoundationModelRuntime.h"
#include "Layer3/SystemFMAvailabilityProbe.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>

namespace wf {
namespace {

// Answers after the test releases it; counts how often it was asked.
class GatedProbe final : public FMAvailabilityProbe {
public:
    explicit GatedProbe(bool answer)
        : answer_(answer) {}
    bool isReady() override {
        ++asked;
        // Blocks the asking thread until the test counts the latch down. A latch opens once and
        // stays open, so later calls would pass straight through.
        release.wait();
        return answer_;
    }
    // Atomic because the probe runs on a worker while the test thread reads the count.
    std::atomic<int> asked{0};
    std::latch release{1};

private:
    bool answer_;
};

// One application object serves all tests here, as Qt allows only one at a time. The argument
// variables are static because QCoreApplication refers to them for as long as it lives.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "fm_availability_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

TEST(FMAvailability, ProbesOnceAndKeepsANegativeAnswer) {
    app();
    auto probe = std::make_shared<GatedProbe>(false);
    FMAvailability availability(probe);
    int changes = 0;
    QObject::connect(&availability, &FMAvailability::probedReadyChanged, [&] { ++changes; });

    availability.refresh();
    availability.refresh(); // still probing: no second probe
    // An empty optional means "not known yet", which is distinct from a negative answer, but
    // isReady() already reports false for both.
    EXPECT_FALSE(availability.probedReady().has_value());
    EXPECT_FALSE(availability.isReady());

    probe->release.count_down();
    ASSERT_TRUE(test::spinUntil([&] { return availability.probedReady().has_value(); }));
    EXPECT_EQ(availability.probedReady(), false);
    availability.refresh(); // known: final
    // Runs pending events first, so that a wrongly repeated change signal would be counted below.
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->asked.load(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(availability.isReady());
}

TEST(FMAvailability, ReleasedDuringTheProbeTakesNoLateAnswer) {
    app();
    auto probe = std::make_shared<GatedProbe>(true);
    auto availability = std::make_unique<FMAvailability>(probe);
    availability->refresh();
    // Destroys the object while its probe is still blocked; the answer is released only
    // afterwards.
    availability.reset();
    probe->release.count_down();
    ASSERT_TRUE(test::spinUntil([&] { return probe.use_count() == 1; })); // the probe's worker let go
    // Gives a late answer the chance to be delivered, which must do no harm now that its receiver
    // is gone.
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->asked.load(), 1);
}

TEST(FMAvailability, SystemProbeFollowsTheRuntime) {
    app();
    auto runtime = std::make_shared<test::ScriptedFoundationModelRuntime>(
        test::ScriptedFoundationModelRuntime::Script{},
        FoundationModelAvailability::unavailable(QStringLiteral("modelNotReady")));
    FMAvailability before(std::make_shared<SystemFMAvailabilityProbe>(runtime));
    before.refresh();
    ASSERT_TRUE(test::spinUntil([&] { return before.probedReady().has_value(); }));
    EXPECT_FALSE(before.isReady());

    // The model became available: the old object keeps its answer, a new one sees it.
    runtime->setAvailability(FoundationModelAvailability::available());
    // Has no effect on the stored answer: only a newly created object asks the runtime again.
    before.refresh();
    FMAvailability after(std::make_shared<SystemFMAvailabilityProbe>(runtime));
    after.refresh();
    ASSERT_TRUE(test::spinUntil([&] { return after.probedReady().has_value(); }));
    EXPECT_TRUE(after.isReady());
    EXPECT_FALSE(before.isReady());
}

TEST(FMAvailability, LinuxStandInIsNeverReady) {
    app();
    EXPECT_FALSE(SystemFMAvailabilityProbe().isReady());
    FMAvailability availability;
    availability.refresh();
    ASSERT_TRUE(test::spinUntil([&] { return availability.probedReady().has_value(); }));
    EXPECT_FALSE(availability.isReady());
}

} // namespace
} // namespace wf
