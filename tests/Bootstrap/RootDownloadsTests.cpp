// The composition root booted in-process with a private data folder and
// stand-in speech downloads: the launch sweep of staging folders, a speech
// download seen by the health monitor and the pipeline and swapped in once,
// the quick settings following the language-model files, and the main
// window's download services.
#include "Bootstrap/AppBootSequence.h"
#include "Dictation/DictationResultPipeline.h"
#include "Models/FakeDownloadCoordinator.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Menu/QuickSettingsAvailability.h"
#include "support/LogCapture.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <map>
#include <mutex>

namespace wf {
namespace {

using namespace std::chrono_literals;

// The local model as the engine sees it before its download: not there.
class NotInstalledEngine final : public TranscriptionEngine {
public:
    // Every call ends in the same error whatever the samples hold, so the root gets an engine
    // object that can never give text. The download test expects the health to read unavailable
    // for this kind at its start.
    QString displayName() const override { return QStringLiteral("Parakeet TDT v3"); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>&, std::stop_token) override {
        return std::unexpected(TranscriptionError::engineNotInstalled(LocalSTTEngine::parakeetTdtV3));
    }
};

// Local engine builds per kind; the first Parakeet build finds no model,
// later ones (after the download) the stand-in.
struct EngineBuilds {
    // Guards `count`, which the build callback raises while tests read it from their own thread.
    std::mutex mutex;
    std::map<LocalSTTEngine, int> count;

    // Takes the lock even for a read, since `operator[]` inserts a zero for a kind that was not
    // built yet and so can change the map.
    int of(LocalSTTEngine kind) {
        std::lock_guard lock(mutex);
        return count[kind];
    }
};

// The speech downloads: each start takes the next script; the last one repeats.
struct SpeechDownloads {
    // Has to hold at least one script before a coordinator is asked for, because the factory
    // indexes into it with `at`.
    std::vector<std::pair<std::vector<ModelDownloadState>, bool>> scripts; // states, held until cancelled
    // Counts coordinators over the whole suite and doubles as the index of the next script. Tests
    // that put in a single script get it at any count, as the index is capped at the last entry.
    int made = 0;
};

// 500 of 1000 is the half that the download test waits for as `installing(parakeet, 0.5)`.
ModelDownloadProgress halfway() {
    return {QStringLiteral("parakeet-tdt-0.6b-v3"), 500, 1000, 50.0, 10.0};
}

// Builds a sine at 16000 samples per second, so 1.5 seconds give 24000 samples. The peak is 0.3,
// and a step of 0.2 radians makes a period of about 31 samples, roughly 509 Hz.
std::vector<float> speech(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3F * static_cast<float>(std::sin(static_cast<double>(i) * 0.2));
    }
    return samples;
}

// Creates the parent folders first. The file is closed, and with that flushed, when `file` goes
// out of scope, so the bytes are on disk for whatever looks next. A failed assertion leaves this
// helper but not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Counts matching lines since the capture was made at suite start, not since the current test
// began. A line counts once however often it holds the text.
int linesContaining(const test::LogCapture& log, const QString& text) {
    int n = 0;
    for (const auto& line : log.lines()) {
        n += line.message.contains(text) ? 1 : 0;
    }
    return n;
}

// One root is booted for the whole suite, so files, log lines, build counts and the download
// counter carry over from test to test. The speech download test relies on this order: it expects
// one Parakeet build and no coordinator made before it.
class RootDownloadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new test::ScopedXdgHome();
        // Has to exist before the boot, because the line about the staging folders is logged
        // during launch.
        log_ = new test::LogCapture();
        // QApplication keeps references to argc and argv for its lifetime, so they are static and
        // not locals of this function.
        static int argc = 1;
        static char name[] = "root_downloads_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        defaults_ = new JSONFileUserDefaults(home_->root().file("defaults.json"));

        // A crashed run left two staging folders beside an installed model.
        const QDir models(Paths::modelsDir());
        // One staging folder has a file in it and the other is empty, so the sweep has to cope
        // with both. They must be in place before the boot.
        writeFile(models.filePath(QStringLiteral(".parakeet-download-3f2a/part-0.bin")), "partial");
        ASSERT_TRUE(QDir().mkpath(models.filePath(QStringLiteral(".vad-download-77c1"))));
        writeFile(models.filePath(QStringLiteral("whisper-large-v3/ggml-large-v3.bin")), "model");

        AppBootOptions options = test::quietBootOptions(defaults_);
        test::setVerified(LocalSTTEngine::whisperLargeV3, true);
        builds_ = new EngineBuilds();
        // Captures the plain pointer by value. Teardown drops the root before it deletes the
        // counters the callback uses.
        options.buildLocalEngine = [builds = builds_](LocalSTTEngine kind, const QString&) {
            int n = 0;
            {
                std::lock_guard lock(builds->mutex);
                n = ++builds->count[kind];
            }
            if (kind == LocalSTTEngine::parakeetTdtV3 && n == 1) {
                return TranscriptionExpected<TranscriptionEnginePtr>(std::make_shared<NotInstalledEngine>());
            }
            return TranscriptionExpected<TranscriptionEnginePtr>(
                std::make_shared<test::NamedLocalEngine>(kind));
        };
        downloads_ = new SpeechDownloads();
        // Looks up the script at each call, so a test can replace `scripts` after the boot. With
        // two scripts, the starts 0, 1 and 2 take entries 0, 1 and 1.
        options.speechModelDownloads = [downloads = downloads_](LocalSTTEngine) {
            const auto& [script, hold] =
                downloads->scripts.at(std::min<std::size_t>(downloads->made, downloads->scripts.size() - 1));
            ++downloads->made;
            return std::make_shared<test::FakeCoordinator>(script, hold);
        };
        AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
        keep_ = new std::shared_ptr<AppDependencies>(AppDependencies::boot(nullptr, options));
        deps_ = keep_->get();
        deps_->run();
        // Waits for the first engine build, so that tests find a settled build count and health.
        ASSERT_TRUE(test::spinUntil([] { return deps_->isLocalEngineReady(); }));
    }

    static void TearDownTestSuite() {
        if (deps_ != nullptr) {
            // Lets a run still on the pipeline finish before the objects it uses go away.
            deps_->pipeline().drainForTesting();
        }
        // The root goes first, as it uses the application, the settings, the counters and the
        // scripts deleted below. The private home goes last, because the settings file lies in it.
        delete keep_;
        keep_ = nullptr;
        deps_ = nullptr;
        delete app_;
        app_ = nullptr;
        delete log_;
        log_ = nullptr;
        delete defaults_;
        defaults_ = nullptr;
        delete builds_;
        builds_ = nullptr;
        delete downloads_;
        downloads_ = nullptr;
        delete home_;
        home_ = nullptr;
    }

    static inline test::ScopedXdgHome* home_ = nullptr;
    static inline test::LogCapture* log_ = nullptr;
    static inline QApplication* app_ = nullptr;
    static inline JSONFileUserDefaults* defaults_ = nullptr;
    static inline EngineBuilds* builds_ = nullptr;
    static inline SpeechDownloads* downloads_ = nullptr;
    static inline std::shared_ptr<AppDependencies>* keep_ = nullptr;
    // Borrowed from `keep_`, which holds the ownership; it is valid until teardown.
    static inline AppDependencies* deps_ = nullptr;
};

TEST_F(RootDownloadsTest, LaunchRemovesTheLeftoverStagingFoldersOnly) {
    const QDir models(Paths::modelsDir());
    EXPECT_FALSE(models.exists(QStringLiteral(".parakeet-download-3f2a")));
    EXPECT_FALSE(models.exists(QStringLiteral(".vad-download-77c1")));
    EXPECT_TRUE(QFile::exists(models.filePath(QStringLiteral("whisper-large-v3/ggml-large-v3.bin"))));
    // Two folders were left behind but one line is expected, so the sweep reports them together.
    EXPECT_EQ(linesContaining(*log_, QStringLiteral("leftover model staging folder")), 1);
}

TEST_F(RootDownloadsTest, ASpeechDownloadIsSeenWhileItRunsAndSwappedInOnceWhenItCompletes) {
    STTModelDownloadController& controller = deps_->downloads().speechModels();
    const auto parakeet = LocalSTTEngine::parakeetTdtV3;
    ASSERT_EQ(deps_->sttHealthMonitor().health(), STTHealth::unavailable(parakeet));
    // The one build so far is the boot's own; the counts further down build on it.
    ASSERT_EQ(builds_->of(parakeet), 1);

    // While the download runs, the health shows it and a dictation that finds
    // no model says the model is on its way.
    downloads_->scripts = {{{ModelDownloadState::downloading(halfway())}, true}};
    // The health has to show 0.0 as soon as this call returns, before any event is processed. The
    // 0.5 comes from the scripted state and is waited for.
    controller.startDownload(parakeet);
    EXPECT_EQ(deps_->sttHealthMonitor().health(), STTHealth::installing(parakeet, 0.0));
    ASSERT_TRUE(test::spinUntil(
        [&] { return deps_->sttHealthMonitor().health() == STTHealth::installing(parakeet, 0.5); }));

    DictationRequest request;
    request.samples = speech(1.5);
    request.heldMs = 1500;
    deps_->pipeline().run(std::move(request));
    ASSERT_TRUE(test::spinUntil([] { return deps_->engineFeedback().banner().has_value(); }));
    // Compares the end of the message, so the wording in front of it is left open.
    EXPECT_TRUE(deps_->engineFeedback().banner()->message.endsWith(
        QStringLiteral(" wird gerade geladen — bitte warten.")))
        << deps_->engineFeedback().banner()->message.toStdString();
    // The run has to be over before the cancel below changes the download state it was answered
    // under.
    deps_->pipeline().drainForTesting();

    controller.cancelDownload(parakeet);
    ASSERT_TRUE(test::spinUntil([&] { return controller.activeEngines().empty(); }));
    EXPECT_EQ(deps_->sttHealthMonitor().health(), STTHealth::unavailable(parakeet));
    EXPECT_EQ(builds_->of(parakeet), 1); // a cancelled download swaps nothing

    // A download that reports its completion twice is swapped in once.
    downloads_->scripts = {{{ModelDownloadState::downloading(halfway()),
                             ModelDownloadState::verifying(QStringLiteral("parakeet-tdt-0.6b-v3")),
                             ModelDownloadState::completed(), ModelDownloadState::completed()},
                            false}};
    controller.startDownload(parakeet);
    // Waits for the swap's log line first, because the swap is what the counts below are about;
    // the controller's list has to empty as well.
    ASSERT_TRUE(test::spinUntil(
        [] { return linesContaining(*log_, QStringLiteral("engine swapped to verified")) > 0; }));
    ASSERT_TRUE(test::spinUntil([&] { return controller.activeEngines().empty(); }));
    // Up to 20 more rounds of events give a second swap, set off by the repeated completion, the
    // chance to show. Counting right after the first one would prove little.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(linesContaining(*log_, QStringLiteral("engine swapped to verified parakeetTdtV3")), 1);
    // The boot's build and one for the swap; a second swap would make it 3.
    EXPECT_EQ(builds_->of(parakeet), 2);
    EXPECT_EQ(deps_->transcriber()->displayName(), displayName(parakeet));
    // One start for the cancelled download and one for the completed one. This holds while no
    // earlier test has asked the factory for a coordinator, which the last test of the suite does.
    EXPECT_EQ(downloads_->made, 2);
}

TEST_F(RootDownloadsTest, QuickSettingsFollowTheLanguageModelFiles) {
    QuickSettingsAvailability* availability = deps_->traySceneModel().quickSettingsAvailability();
    ASSERT_NE(availability, nullptr);
    LLMModelDownloadController& qwen = deps_->downloads().qwen();
    EXPECT_FALSE(availability->qwenReady());
    // No speech analyser on this system: the quick settings do not offer it.
    EXPECT_FALSE(availability->appleSpeechExists());
    int changes = 0;
    QObject::connect(availability, &QuickSettingsAvailability::changed, [&] { ++changes; });

    // Four bytes are enough for the model to count as installed here. The refresh makes the
    // controller look at the file again.
    writeFile(qwen.modelFileURL(), "GGUF");
    qwen.refreshInstalledState();
    EXPECT_TRUE(availability->qwenReady());
    EXPECT_FALSE(availability->gemma4Ready());
    EXPECT_EQ(changes, 1);
    qwen.refreshInstalledState(); // nothing new: no notice
    EXPECT_EQ(changes, 1);

    // No refresh follows: deleting has to update the availability and send its one notice by
    // itself.
    qwen.deleteModel();
    EXPECT_FALSE(availability->qwenReady());
    EXPECT_EQ(changes, 2);
}

TEST_F(RootDownloadsTest, TheMainWindowGetsTheDownloadServices) {
    const ShellAssembly::Pages& pages = deps_->mainWindowPages();
    // Compares addresses, not contents: the pages must share the root's own controllers, or a
    // download started on one page would be unknown to the others.
    EXPECT_EQ(pages.settings.downloads.speechModel, &deps_->downloads().speechModels());
    EXPECT_EQ(pages.settings.downloads.qwen, &deps_->downloads().qwen());
    EXPECT_EQ(pages.settings.downloads.gemma4, &deps_->downloads().gemma4());
    EXPECT_TRUE(pages.settings.downloads.engineSwapper);
    EXPECT_EQ(pages.dashboard.qwenDownload, &deps_->downloads().qwen());
    EXPECT_EQ(pages.dashboard.gemma4Download, &deps_->downloads().gemma4());
    EXPECT_EQ(pages.firstLaunch.qwenDownload, &deps_->downloads().qwen());
    // Stops the test if the factory is not set, since it is called below.
    ASSERT_TRUE(pages.firstLaunch.coordinatorFactory);
    EXPECT_TRUE(pages.firstLaunch.engineSwapper);
    // With a single script the index is 0 however many coordinators earlier tests have made.
    downloads_->scripts = {{{ModelDownloadState::completed()}, false}};
    const int made = downloads_->made;
    EXPECT_NE(pages.firstLaunch.coordinatorFactory(LocalSTTEngine::whisperLargeV3), nullptr);
    EXPECT_EQ(downloads_->made, made + 1); // the same factory as the controller's
}

} // namespace
} // namespace wf
