/*
 * Checks the startup steps of AppBootstrap: loading and warming up an engine, triggering a
 * first-launch download, switching file logging and logging the microphone answer. Dependencies
 * are replaced by fakes or lambdas that record their input, and many results are read back from
 * captured log messages. The tests share one process, so the log file sink and the Qt application
 * object are shared state. The sink is bound to a temporary folder before the first test runs,
 * while the application object is created by the first test that asks for it.
 */
#include "Bootstrap/AppBootstrap.h"
#include "Bootstrap/FileLoggingSettings.h"
#include "Foundation/Paths.h"
#include "Logging/AppLog.h"
#include "Logging/AppLogFileSink.h"
#include "Models/ModelFolders.h"
#include "Models/ModelInventoryStore.h"
#include "Platform/MicrophoneAccess.h"
#include "Transcription/MissingModelEngine.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <thread>

namespace wf {
namespace {

// Creates the application object on first use and returns the same one afterwards.
// QCoreApplication keeps references to argc and argv, so these are static and outlive it. The
// object is never deleted, which avoids tearing it down during static destruction.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bootstrap_startup_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// The shared log file sink settles on its folder when first used; make that
// happen before any test, in a folder this binary owns.
class SharedSinkFolder : public ::testing::Environment {
public:
    // The order matters: the variable must point at the temporary folder both when logsDir is
    // computed and when shared() is first called, so that logBytes later looks where the sink
    // writes. Only then is the old value put back.
    void SetUp() override {
        dir_ = std::make_unique<test::TempDir>();
        const QByteArray old = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir_->path()));
        logsDir = Paths::logsDir();
        AppLogFileSink::shared();
        qputenv("XDG_DATA_HOME", old);
    }
    // Static so that logBytes can read the path without holding the environment object. It is
    // empty until SetUp has run.
    static inline QString logsDir;

private:
    std::unique_ptr<test::TempDir> dir_;
};

// Initialising this global registers the environment before main starts the tests. GoogleTest
// takes ownership of the pointer, so nothing here deletes it.
const auto* const sharedSinkFolder = ::testing::AddGlobalTestEnvironment(new SharedSinkFolder);

// Keeps the message text of one category, in captured order. The category is given by its short
// name, such as "lifecycle", and the common prefix is added here.
QStringList messages(const test::LogCapture& logs, const char* category) {
    QStringList result;
    for (const auto& line : logs.lines(QStringLiteral("de.talvik.wort-funk.") + QLatin1String(category))) {
        result << line.message;
    }
    return result;
}

// For messages that end in variable text: a caller passes the part up to the opening bracket and
// leaves the rest unchecked.
bool anyStartsWith(const QStringList& lines, const QString& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.startsWith(prefix); });
}

// An engine that records what it was asked to transcribe.
class RecordingEngine final : public TranscriptionEngine {
public:
    explicit RecordingEngine(QString name, bool fails = false)
        : name_(std::move(name))
        , fails_(fails) {}
    QString displayName() const override { return name_; }
    TranscriptionExpected<TranscriptionResult> transcribe(std::span<const float> samples,
                                                          const std::optional<QString>& initialPrompt,
                                                          std::stop_token) override {
        // Warm-up calls this from another thread, so the recorded fields are written under the
        // mutex, and the warm-up test takes the same mutex to read them.
        std::lock_guard lock(mutex);
        sampleCount = samples.size();
        // all_of is also true for an empty span, so allZero means something only together with a
        // nonzero sampleCount.
        allZero = std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0F; });
        prompt = initialPrompt;
        thread = std::this_thread::get_id();
        if (fails_) {
            return std::unexpected(TranscriptionError::whisperFullFailed(-3));
        }
        return TranscriptionResult{QString(), name_, false};
    }

    std::mutex mutex;
    std::size_t sampleCount = 0;
    bool allZero = false;
    std::optional<QString> prompt;
    std::thread::id thread;

private:
    QString name_;
    bool fails_;
};

TEST(AppBootstrapTest, LoadLocalEngineReturnsTheBuiltEngine) {
    test::LogCapture logs;
    auto built = std::make_shared<RecordingEngine>(QStringLiteral("Whisper Large v3"));
    STTBackendConfig config;
    config.localEngine = LocalSTTEngine::whisperLargeV3;
    // Starts as a different engine from the configured one, so the check below fails if the
    // builder is never called or gets the wrong kind.
    LocalSTTEngine askedFor = LocalSTTEngine::parakeetTdtV3;
    QString askedLanguage;
    auto engine = AppBootstrap::loadLocalEngine(
        config, QStringLiteral("de"), [&](LocalSTTEngine kind, const QString& language) {
            askedFor = kind;
            askedLanguage = language;
            return TranscriptionExpected<TranscriptionEnginePtr>(built);
        });
    EXPECT_EQ(engine, built);
    EXPECT_EQ(askedFor, LocalSTTEngine::whisperLargeV3);
    EXPECT_EQ(askedLanguage, QStringLiteral("de"));
    const QStringList lines = messages(logs, "lifecycle");
    EXPECT_TRUE(lines.contains(QStringLiteral("loading local engine whisperLargeV3")));
    EXPECT_TRUE(anyStartsWith(lines, QStringLiteral("local engine ready (")));
}

TEST(AppBootstrapTest, LoadLocalEngineFallsBackToThePlaceholder) {
    test::ScopedXdgHome xdg;
    test::LogCapture logs;
    STTBackendConfig config;
    config.localEngine = LocalSTTEngine::whisperLargeV3;
    auto engine =
        AppBootstrap::loadLocalEngine(config, QStringLiteral("de"), [](LocalSTTEngine, const QString&) {
            return TranscriptionExpected<TranscriptionEnginePtr>(std::unexpected(
                TranscriptionError::whisperModelLoadFailed(QStringLiteral("/models/ggml.bin"))));
        });
    // The cast gives null for any other engine type, and the assertion then stops the test before
    // the pointer is used.
    auto* placeholder = dynamic_cast<MissingModelEngine*>(engine.get());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->engine(), LocalSTTEngine::whisperLargeV3);
    const QStringList lines = messages(logs, "lifecycle");
    const QString description =
        TranscriptionError::whisperModelLoadFailed(QStringLiteral("/models/ggml.bin")).description();
    EXPECT_TRUE(lines.contains(QStringLiteral("local engine init failed: ") + description +
                               QStringLiteral(" — starting with MissingModelEngine")))
        << lines.join(QLatin1Char('\n')).toStdString();
    // The ready message is expected after a failed build too, since the placeholder counts as the
    // loaded engine.
    EXPECT_TRUE(anyStartsWith(lines, QStringLiteral("local engine ready (")));
}

TEST(AppBootstrapTest, WarmUpEngineFollowsTheMode) {
    auto local = std::make_shared<RecordingEngine>(QStringLiteral("Parakeet TDT v3"));
    auto apple = std::make_shared<RecordingEngine>(QStringLiteral("Apple SpeechAnalyzer"));
    QString madeName;
    QString madeLocale;
    const AppBootstrap::AppleSpeechEngineFactory factory = [&](const QString& name, const QString& locale) {
        madeName = name;
        madeLocale = locale;
        return apple;
    };
    // Remote mode still expects the local engine; only appleSpeech goes through the factory. That
    // makes it the case that fills madeName and madeLocale, which are checked after the loop.
    for (const auto& [mode, expected] :
         std::vector<std::pair<STTEngineMode, TranscriptionEnginePtr>>{{STTEngineMode::local, local},
                                                                       {STTEngineMode::remote, local},
                                                                       {STTEngineMode::appleSpeech, apple}}) {
        SCOPED_TRACE(rawValue(mode).toStdString());
        STTBackendConfig backend;
        backend.mode = mode;
        EXPECT_EQ(AppBootstrap::warmUpEngine(backend, local, factory), expected);
    }
    EXPECT_EQ(madeName, QStringLiteral("Apple SpeechAnalyzer"));
    EXPECT_EQ(madeLocale, QStringLiteral("de-DE"));
}

TEST(AppBootstrapTest, WarmUpTranscribesOneSecondOfSilenceOffTheCallingThread) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing engine" : "working engine");
        test::LogCapture logs;
        auto engine = std::make_shared<RecordingEngine>(QStringLiteral("Whisper Large v3"), fails);
        auto done = AppBootstrap::warmUpEngineInBackground(engine);
        // The bounded wait turns a missing result into a failure. Nothing recorded by the engine
        // is read until the future is ready.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);

        std::lock_guard lock(engine->mutex);
        // One second of audio at 16 kHz is 16,000 samples.
        EXPECT_EQ(engine->sampleCount, 16'000U);
        EXPECT_TRUE(engine->allZero);
        ASSERT_TRUE(engine->prompt.has_value()) << "an empty prompt, not an absent one";
        EXPECT_TRUE(engine->prompt->isEmpty());
        // A default thread id would also differ from this one, so it is the sample count above
        // that proves transcribe ran.
        EXPECT_NE(engine->thread, std::this_thread::get_id());
        const QStringList lines = messages(logs, "transcribe");
        if (fails) {
            EXPECT_TRUE(
                lines.contains(QStringLiteral("engine warm-up failed: ") +
                               TranscriptionError::whisperFullFailed(-3).description() +
                               QStringLiteral(" — first real hotkey press will pay the cold-start cost")))
                << lines.join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_TRUE(anyStartsWith(lines, QStringLiteral("engine warm-up complete (")));
        }
    }
}

struct FirstLaunchCase {
    const char* name;
    // The first flag stands for a verified Whisper model, the second for a verified Parakeet
    // model: {true, false} is the "whisperVerified" case.
    AppBootstrap::InstalledSpeechModels inventory;
    STTEngineMode mode;
    LocalSTTEngine localEngine;
    bool triggers;
};

class FirstLaunchTest : public ::testing::TestWithParam<FirstLaunchCase> {};

TEST_P(FirstLaunchTest, TriggersOnlyForParakeetWithNoVerifiedModel) {
    const FirstLaunchCase& c = GetParam();
    // The application object must exist before the trigger, because processEvents and the thread
    // comparison in the action both depend on it.
    application();
    test::LogCapture logs;
    STTBackendConfig backend;
    backend.mode = c.mode;
    backend.localEngine = c.localEngine;
    std::vector<LocalSTTEngine> calls;
    bool ranOnMainThread = false;
    AppBootstrap::maybeTriggerFirstLaunchParakeetDownload(c.inventory, backend, [&](LocalSTTEngine engine) {
        calls.push_back(engine);
        ranOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    EXPECT_TRUE(calls.empty()) << "the action runs later, on the main thread";
    // Delivers the queued action now. The lambda refers to locals of this test, so it must not
    // remain queued after the test returns.
    QCoreApplication::processEvents();

    const bool logged =
        messages(logs, "lifecycle")
            .contains(QStringLiteral("first-launch parakeet auto-download triggered (inventory empty)"));
    if (c.triggers) {
        EXPECT_EQ(calls, std::vector{LocalSTTEngine::parakeetTdtV3});
        EXPECT_TRUE(ranOnMainThread);
        EXPECT_TRUE(logged);
    } else {
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(logged);
    }
}

// The rows change one condition at a time. A verified model of either kind stops the trigger, even
// a Whisper one when Parakeet is selected, and so does selecting Whisper. The mode makes no
// difference: remote and appleMode trigger just like local. The last argument names each case, and
// GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Inventory, FirstLaunchTest,
    ::testing::Values(
        FirstLaunchCase{
            "emptyParakeet", {false, false}, STTEngineMode::local, LocalSTTEngine::parakeetTdtV3, true},
        FirstLaunchCase{
            "emptyWhisper", {false, false}, STTEngineMode::local, LocalSTTEngine::whisperLargeV3, false},
        FirstLaunchCase{
            "whisperVerified", {true, false}, STTEngineMode::local, LocalSTTEngine::parakeetTdtV3, false},
        FirstLaunchCase{
            "parakeetVerified", {false, true}, STTEngineMode::local, LocalSTTEngine::parakeetTdtV3, false},
        FirstLaunchCase{
            "remoteMode", {false, false}, STTEngineMode::remote, LocalSTTEngine::parakeetTdtV3, true},
        FirstLaunchCase{
            "appleMode", {false, false}, STTEngineMode::appleSpeech, LocalSTTEngine::parakeetTdtV3, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppBootstrapTest, FirstLaunchReadsTheInventoryStore) {
    application();
    test::ScopedXdgHome xdg;
    ModelFolders::ensureDirectories();
    ModelInventoryStore store(ModelInventoryStore::defaultFile());
    const STTBackendConfig backend; // Parakeet, local
    int calls = 0;
    AppBootstrap::maybeTriggerFirstLaunchParakeetDownload(store, backend, [&](LocalSTTEngine) { ++calls; });
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1) << "no inventory file: a first launch";

    // Marking the entry verified is the only change between the two calls, so the count staying at
    // 1 is due to this flag.
    store.updateEntry(LocalSTTEngine::parakeetTdtV3,
                      [](ModelInventoryEntry& entry) { entry.verified = true; });
    // Drains pending events first, so that the next call is judged on its own.
    QCoreApplication::processEvents();
    AppBootstrap::maybeTriggerFirstLaunchParakeetDownload(store, backend, [&](LocalSTTEngine) { ++calls; });
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}

class FakeLoggingSettings final : public FileLoggingSettings {
public:
    bool fileLoggingEnabled() const override { return enabled; }
    int fileLogRetentionDays() const override { return days; }
    void setOnFileLoggingChange(std::function<void(bool, int)> action) override {
        onChange = std::move(action);
    }
    bool enabled = true;
    int days = 7;
    std::function<void(bool, int)> onChange;
};

// Adds up the sizes of all .jsonl files, so it does not matter which file a line lands in. A
// folder with no such files gives 0. Only bytes already written out are counted, which is why the
// test flushes before each measurement.
qint64 logBytes() {
    qint64 total = 0;
    for (const QFileInfo& file :
         QDir(SharedSinkFolder::logsDir).entryInfoList({QStringLiteral("*.jsonl")}, QDir::Files)) {
        total += file.size();
    }
    return total;
}

TEST(AppBootstrapTest, FileLoggingFollowsTheSettingsWithoutRestart) {
    FakeLoggingSettings settings;
    AppBootstrap::configureFileLogging(settings);
    // Calling an empty std::function would throw, so the test stops here if no callback was
    // installed.
    ASSERT_TRUE(settings.onChange);
    auto& sink = AppLogFileSink::shared();

    sink.append(AppLog::Category::lifecycle, AppLog::Level::info, QStringLiteral("written while on"));
    sink.flush();
    const qint64 afterFirst = logBytes();
    EXPECT_GT(afterFirst, 0);

    // Runs the installed callback directly, as a settings change would. The size must then stay
    // exactly at afterFirst, and grow again once the callback reports true.
    settings.onChange(false, 7);
    sink.append(AppLog::Category::lifecycle, AppLog::Level::info, QStringLiteral("dropped while off"));
    sink.flush();
    EXPECT_EQ(logBytes(), afterFirst);

    settings.onChange(true, 3);
    sink.append(AppLog::Category::lifecycle, AppLog::Level::info, QStringLiteral("written again"));
    sink.flush();
    EXPECT_GT(logBytes(), afterFirst);
    // The sink is shared by the whole process and outlives this test, so it is left switched off.
    sink.configure(false, 14);
}

class ScriptedMicrophone final : public MicrophoneAccess {
public:
    explicit ScriptedMicrophone(bool granted)
        : granted_(granted) {}
    void requestAccess(std::function<void(bool)> onAnswer) override {
        // Answers from a second thread, so the callback cannot rely on running on the caller's
        // thread. The join makes requestAccess return only after the callback has finished, so the
        // test can read the log without waiting.
        std::thread([onAnswer = std::move(onAnswer), granted = granted_] { onAnswer(granted); }).join();
    }

private:
    bool granted_;
};

TEST(AppBootstrapTest, MicrophoneAnswerIsLogged) {
    for (const bool granted : {true, false}) {
        // A fresh capture for each answer keeps the messages of the first round out of the second.
        test::LogCapture logs;
        ScriptedMicrophone microphone(granted);
        AppBootstrap::requestMicPermissionProactively(microphone);
        EXPECT_TRUE(messages(logs, "lifecycle")
                        .contains(granted ? QStringLiteral("mic permission granted")
                                          : QStringLiteral("mic permission denied")));
    }
}

} // namespace
} // namespace wf
