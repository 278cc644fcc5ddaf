// The smoothing health monitor: its pure preflight and classify rules, and
// the refreshes over a scripted resolver and a hand-run worker.
#include "Layer3/QStringPrinting.h"
#include "PostProcessing/Smoothing/SmoothingBackend.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Supervision/Layer3Requirements.h"
#include "Supervision/SmoothingHealthMonitor.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <deque>

namespace wf {
namespace {

using Banner = BackendResolution::Banner;
using C = SmoothingBackendChoice;
using D = QwenDownloadState::Case;
using H = SmoothingHealth;
using K = SmoothingBackendKind;

// The application must exist before any event is posted and there can be only one per process, so
// it is built on the first call and shared from then on. QCoreApplication keeps referring to argc
// and argv, which is why they are static too.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "smoothing_health_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// The tests need a backend object to put into a serving resolution, not its output, so the text
// comes back unchanged.
struct NullBackend final : SmoothingBackend {
    std::expected<QString, SmoothingError> smooth(const QString& text, const std::optional<QString>&,
                                                  std::stop_token) override {
        return text;
    }
};

// An active download outranks the choice: downloading at 0.4 with the choice off still gives
// installing(0.4). Otherwise off answers by itself, and llamaCppDefault is unavailable unless the
// model is installed.
TEST(SmoothingHealthRules, PreflightDecidesWhatNeedsNoResolution) {
    struct Case {
        QwenDownloadState download;
        C choice;
        // An empty optional means preflight cannot tell and the resolver has to be asked.
        std::optional<H> expected;
    };
    const std::vector<Case> cases{
        {{D::downloading, 0.4}, C::off, H::installing(0.4)},
        {{D::downloading, 0.4}, C::remote, H::installing(0.4)},
        {{D::verifying, std::nullopt}, C::llamaCppDefault, H::installing(std::nullopt)},
        {{D::notInstalled, std::nullopt},
         C::llamaCppDefault,
         H::unavailable(C::llamaCppDefault, std::nullopt)},
        {{D::failed, std::nullopt}, C::llamaCppDefault, H::unavailable(C::llamaCppDefault, std::nullopt)},
        {{D::installed, std::nullopt}, C::llamaCppDefault, std::nullopt},
        {{D::notInstalled, std::nullopt}, C::off, H::off()},
        {{D::installed, std::nullopt}, C::off, H::off()},
        {{D::failed, std::nullopt}, C::off, H::off()},
        {{D::notInstalled, std::nullopt}, C::automatic, std::nullopt},
        {{D::installed, std::nullopt}, C::appleFM, std::nullopt},
        {{D::failed, std::nullopt}, C::llamaCppHighQuality, std::nullopt},
        {{D::notInstalled, std::nullopt}, C::remote, std::nullopt},
    };
    for (const Case& c : cases) {
        // Names the row by its choice and numeric download state, since every row fails on the
        // same source line.
        SCOPED_TRACE(rawValue(c.choice).toStdString() + " / " + std::to_string(int(c.download.state)));
        EXPECT_EQ(SmoothingHealthMonitor::preflight(c.choice, c.download), c.expected);
    }
}

// No backend gives unavailable and passes the banner on, a backend alone gives ready, and a
// backend with a banner gives degraded. The optional third argument says that the helper's last
// boot failed.
TEST(SmoothingHealthRules, ClassifyLooksAtKindBannerAndTheHelpersLastBoot) {
    const auto some = std::make_shared<NullBackend>();
    EXPECT_EQ(SmoothingHealthMonitor::classify(C::automatic, BackendResolution::none()),
              H::unavailable(C::automatic, std::nullopt));
    EXPECT_EQ(
        SmoothingHealthMonitor::classify(C::remote, BackendResolution::none(Banner::highQualityRamTooLow())),
        H::unavailable(C::remote, Banner::highQualityRamTooLow()));
    EXPECT_EQ(SmoothingHealthMonitor::classify(C::llamaCppHighQuality,
                                               BackendResolution::serving(some, K::llamaCppGemma4_26B_A4B())),
              H::ready(K::llamaCppGemma4_26B_A4B()));
    EXPECT_EQ(SmoothingHealthMonitor::classify(
                  C::automatic,
                  BackendResolution::serving(some, K::llamaCppQwen34B(), Banner::appleFMUnavailable())),
              H::degraded(C::automatic, K::llamaCppQwen34B(), Banner::appleFMUnavailable()));
    // The helper's last boot failed: the high-quality backend serves nothing
    // until a boot succeeds; other kinds are not the helper's.
    EXPECT_EQ(SmoothingHealthMonitor::classify(C::llamaCppHighQuality,
                                               BackendResolution::serving(some, K::llamaCppGemma4_26B_A4B()),
                                               true),
              H::unavailable(C::llamaCppHighQuality, std::nullopt));
    // The boot flag is set here too, but the serving kind is llamaCppQwen34B, so the result stays
    // degraded with its cooldown banner.
    EXPECT_EQ(SmoothingHealthMonitor::classify(
                  C::llamaCppHighQuality,
                  BackendResolution::serving(some, K::llamaCppQwen34B(), Banner::highQualityCoolingDown(3)),
                  true),
              H::degraded(C::llamaCppHighQuality, K::llamaCppQwen34B(), Banner::highQualityCoolingDown(3)));
}

// The flag is read on each question, so a test can flip it between two refreshes of the same
// monitor.
struct FakeQwen final : QwenInstallationProbe {
    bool installed = false;
    bool isInstalled() override { return installed; }
};

// It derives from both bases because attachDownloadStatus is given the same object twice. It sends
// no signal of its own: after changing the state a test has to call downloadStateChanged().
struct FakeDownload final : QObject, QwenDownloadStatus {
    QwenDownloadState state;
    QwenDownloadState qwenDownloadState() const override { return state; }
};

// The monitor's workers do not run on threads here. They land in a queue, and the test decides
// when each one runs and when its answer is delivered, which makes the order of overlapping
// refreshes repeatable.
class SmoothingHealthMonitorTest : public ::testing::Test {
protected:
    // Runs after the members below are initialised but before a test can call make(), so the
    // monitor finds an application.
    SmoothingHealthMonitorTest() { app(); }

    // Declared first because the defaults file lives in this folder and the settings are loaded
    // from those defaults; the order of these three members matters.
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);
    std::shared_ptr<FakeQwen> qwen = std::make_shared<FakeQwen>();
    std::deque<std::function<void()>> tasks;
    // Counts calls of the scripted resolver, which shows whether preflight answered without it.
    int resolutions = 0;
    // Read when the resolver runs, not when a refresh is requested, so changing it also affects a
    // worker that is still queued.
    BackendResolution answer = BackendResolution::none(Banner::fmUnavailableAndQwenMissing());
    bool bootFailed = false;
    // Declared last so that it is destroyed first, while the settings, the queue and the values
    // its callbacks reach through `this` still exist.
    std::unique_ptr<SmoothingHealthMonitor> monitor;

    // Kept apart from the constructor so that a test can set the choice, the answer and the log
    // capture before the monitor starts its first refresh.
    void make() {
        monitor = std::make_unique<SmoothingHealthMonitor>(
            *settings,
            SmoothingHealthMonitor::Config{
                .resolve =
                    [this](C) {
                        ++resolutions;
                        return answer;
                    },
                .qwenProbe = qwen,
                .runTask = [this](std::function<void()> task) { tasks.push_back(std::move(task)); },
                .helperBootFailed = [this] { return bootFailed; },
            });
    }
    // Writes back a copy with one field changed, so the other layer 3 settings stay as they are.
    // Once a monitor exists, this write is itself a trigger for a refresh.
    void choose(C choice) {
        Layer3Settings l3 = settings->layer3();
        l3.smoothingBackendChoice = choice;
        settings->setLayer3(l3);
    }
    // Runs the queued workers, then delivers their answers.
    void settle() {
        // A refresh may still be waiting as a posted event and queue its worker only when that
        // event is delivered; without this call the loop could find nothing to run.
        QCoreApplication::sendPostedEvents();
        while (!tasks.empty()) {
            // Taken off the queue before it runs, so a task that queues another does not disturb
            // it, and the loop picks up the new one.
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
        QCoreApplication::sendPostedEvents();
    }
    // Counts the logged health changes; each comparison adds 0 or 1.
    static int healthLines(const test::LogCapture& log) {
        int n = 0;
        for (const auto& line : log.lines())
            n += line.message.startsWith(QStringLiteral("smoothing health: "));
        return n;
    }
};

TEST_F(SmoothingHealthMonitorTest, StartsProbingThenPublishesTheResolution) {
    const auto backend = std::make_shared<NullBackend>();
    answer = BackendResolution::serving(backend, K::llamaCppQwen34B(), Banner::appleFMUnavailable());
    // Capturing starts before make(), so the change from probing is certain to be in the log.
    test::LogCapture log;
    make();
    EXPECT_EQ(monitor->health(), H::probing());
    EXPECT_EQ(monitor->activeKind(), std::nullopt);
    settle();
    EXPECT_EQ(monitor->health(),
              H::degraded(C::automatic, K::llamaCppQwen34B(), Banner::appleFMUnavailable()));
    EXPECT_EQ(monitor->activeKind(), K::llamaCppQwen34B());
    // An assertion that stops the test, because the next check reads the last line and needs one
    // to exist.
    ASSERT_EQ(healthLines(log), 1);
    EXPECT_TRUE(log.lines().back().message.contains(QStringLiteral(
        "probing → degraded(requested: auto, actual: llamaCppQwen34B, reason: appleFMUnavailable)")));
}

TEST_F(SmoothingHealthMonitorTest, DefaultWithoutTheModelNeedsNoResolution) {
    choose(C::llamaCppDefault);
    make();
    settle();
    EXPECT_EQ(monitor->health(), H::unavailable(C::llamaCppDefault, std::nullopt));
    EXPECT_EQ(resolutions, 0);

    // Nothing announces the flipped flag, hence the explicit refresh(). With the model installed
    // preflight has no answer, so the resolver is asked for the first time.
    qwen->installed = true;
    answer = BackendResolution::serving(std::make_shared<NullBackend>(), K::llamaCppQwen34B());
    monitor->refresh();
    settle();
    EXPECT_EQ(monitor->health(), H::ready(K::llamaCppQwen34B()));
    EXPECT_EQ(resolutions, 1);
}

TEST_F(SmoothingHealthMonitorTest, OffWhileQwenDownloadsIsInstalling) {
    choose(C::off);
    make();
    FakeDownload download;
    download.state = {D::downloading, 0.25};
    monitor->attachDownloadStatus(&download, &download);
    settle();
    EXPECT_EQ(monitor->health(), H::installing(0.25));
    download.state = {D::installed, std::nullopt};
    monitor->downloadStateChanged();
    // There is no settle() before this check: preflight decides off without a worker, so the new
    // value must be in place when downloadStateChanged() returns.
    EXPECT_EQ(monitor->health(), H::off());
}

TEST_F(SmoothingHealthMonitorTest, EveryTriggerRefreshesOnceAndEqualValuesLogNothing) {
    make();
    // Gets the first refresh out of the way, so that neither its resolution nor its log line is
    // counted below.
    settle();
    const int first = resolutions;
    test::LogCapture log;
    const std::vector<std::pair<const char*, std::function<void()>>> triggers{
        {"activation", [&] { monitor->applicationBecameActive(); }},
        {"key", [&] { monitor->apiKeyChanged(); }},
        {"crash loop", [&] { monitor->crashLoopChanged(); }},
        {"download", [&] { monitor->downloadStateChanged(); }},
        {"choice", [&] { choose(C::remote); }},
    };
    // Each trigger is settled by itself, so one that refreshed twice or not at all shows up under
    // its own name.
    for (const auto& [name, trigger] : triggers) {
        SCOPED_TRACE(name);
        const int before = resolutions;
        trigger();
        settle();
        EXPECT_EQ(resolutions, before + 1);
    }
    EXPECT_EQ(resolutions, first + 5);
    // The same value over and over: only the choice change altered it.
    EXPECT_EQ(healthLines(log), 1);
}

// The banner carries a cooldown of one second, and the monitor has to wake itself when that has
// passed.
TEST_F(SmoothingHealthMonitorTest, ACooldownsEndRefreshesWithoutAnyOtherTrigger) {
    choose(C::llamaCppHighQuality);
    qwen->installed = true;
    const auto backend = std::make_shared<NullBackend>();
    answer = BackendResolution::serving(backend, K::llamaCppQwen34B(), Banner::highQualityCoolingDown(1));
    make();
    settle();
    ASSERT_EQ(monitor->health(),
              H::degraded(C::llamaCppHighQuality, K::llamaCppQwen34B(), Banner::highQualityCoolingDown(1)));

    // The helper serves again once the second has passed; nobody says so.
    answer = BackendResolution::serving(backend, K::llamaCppGemma4_26B_A4B());
    const int before = resolutions;
    QElapsedTimer waited;
    waited.start();
    // settle() alone delivers only posted events and no timers, so real event processing is needed
    // here. The ten-second limit turns a missing wake-up into a failure instead of a hang.
    while (monitor->health().state != H::Case::ready && waited.elapsed() < 10'000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        settle();
    }
    EXPECT_EQ(monitor->health(), H::ready(K::llamaCppGemma4_26B_A4B()));
    EXPECT_EQ(resolutions, before + 1);
    // The monitor learned of the cooldown before this clock started, so the reading may fall a
    // little short of 1000 ms; 900 leaves room for that.
    EXPECT_GE(waited.elapsed(), 900) << "not before the cooldown's second";
}

// The resolver's answer stays the same throughout. Only the boot flag changes, and
// helperBootEnded() makes the monitor read it again.
TEST_F(SmoothingHealthMonitorTest, AFailedHelperBootIsNotReadyAndASuccessfulOneIs) {
    choose(C::llamaCppHighQuality);
    answer = BackendResolution::serving(std::make_shared<NullBackend>(), K::llamaCppGemma4_26B_A4B());
    make();
    settle();
    ASSERT_EQ(monitor->health(), H::ready(K::llamaCppGemma4_26B_A4B()));

    bootFailed = true;
    monitor->helperBootEnded();
    settle();
    EXPECT_EQ(monitor->health(), H::unavailable(C::llamaCppHighQuality, std::nullopt));
    EXPECT_EQ(monitor->activeKind(), std::nullopt);

    bootFailed = false;
    monitor->helperBootEnded();
    settle();
    EXPECT_EQ(monitor->health(), H::ready(K::llamaCppGemma4_26B_A4B()));
}

TEST_F(SmoothingHealthMonitorTest, AStaleSlowRefreshNeverOverwritesANewerOne) {
    make();
    QCoreApplication::sendPostedEvents(); // the first refresh queues its worker
    ASSERT_EQ(tasks.size(), 1u);
    // Holding the first worker back imitates a slow resolution that is overtaken by a later
    // refresh.
    auto slow = std::move(tasks.front());
    tasks.pop_front();

    answer = BackendResolution::serving(std::make_shared<NullBackend>(), K::appleFM());
    monitor->refresh();
    settle();
    EXPECT_EQ(monitor->health(), H::ready(K::appleFM()));

    // The old refresh computed with the old answer and ends last.
    answer = BackendResolution::none(Banner::fmUnavailableAndQwenMissing());
    slow();
    // Delivers whatever the old worker posted; without this the check below would pass before the
    // late answer had a chance to arrive.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(monitor->health(), H::ready(K::appleFM()));

    // A preflight answer outdates a resolution in flight just the same.
    monitor->refresh();
    // The resolver would now answer with no backend, so a resolution that got through would show
    // as unavailable instead of off.
    choose(C::off);
    settle();
    EXPECT_EQ(monitor->health(), H::off());
}

} // namespace
} // namespace wf
