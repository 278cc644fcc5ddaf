// The composition root booted in-process: a dictation is smoothed by the
// backend the Layer-3 choice resolves to. A remote endpoint on loopback, its
// key in the in-memory keyring, smooths and its answer is what is inserted;
// the default on-device choice runs the generated model placed as the Qwen
// file of the models folder.
#include "Bootstrap/AppBootSequence.h"
#include "Bootstrap/AppDependencies.h"
#include "Dictation/DictationResultPipeline.h"
#include "History/HistoryEntry.h"
#include "Layer3/LlamaCppBackend.h"
#include "Layer3/SmoothingFallbackReason.h"
#include "ModelFixtures.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Menu/TrayModel.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>

namespace wf {
namespace {

// Keeps the event loop of the calling thread turning while a test waits, for at most 60 seconds by
// default. The return value is a fresh look at the condition, not a record of the timeout, so a
// late success is still a success.
bool pumpUntil(const std::function<bool()>& done, int seconds = 60) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// What the stand-in speech engine hears; each test sets it before it dictates.
struct Spoken {
    // Guards `text`, which the test writes while an engine may be reading it on another thread;
    // `get()` hands out a copy made under the lock.
    std::mutex mutex;
    QString text;

    void set(const QString& value) {
        std::lock_guard lock(mutex);
        text = value;
    }
    QString get() {
        std::lock_guard lock(mutex);
        return text;
    }
};

// Has no text of its own: it reads the shared `Spoken` at each call, so a text set after the
// engine was built is still heard.
class SpokenEngine final : public TranscriptionEngine {
public:
    explicit SpokenEngine(std::shared_ptr<Spoken> spoken)
        : spoken_(std::move(spoken)) {}
    QString displayName() const override { return QStringLiteral("Parakeet TDT v3"); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>&, std::stop_token) override {
        return TranscriptionResult{spoken_->get(), displayName(), false};
    }

private:
    std::shared_ptr<Spoken> spoken_;
};

std::vector<float> speech(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3F * static_cast<float>(std::sin(static_cast<double>(i) * 0.2));
    }
    return samples;
}

// The root, its settings and its history are shared by the tests of the suite. `dictate()`
// therefore sets the backend choice anew each time instead of relying on what the test before
// left.
class RootLayer3Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new test::ScopedXdgHome();
        static int argc = 1;
        // Static like `argc` and `argv`, since the application refers to them until
        // `TearDownTestSuite()` deletes it.
        static char name[] = "root_layer3_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        defaults_ = new JSONFileUserDefaults(home_->root().file("defaults.json"));

        // The generated model as the Qwen file, where the root looks for it.
        const QString qwen = LlamaCppBackend::modelPath(Paths::modelsDir());
        // The home is fresh, so the folder for the model file has to be made first. Both steps
        // come before the boot, so the root finds the file from the start.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(qwen).path()));
        ASSERT_TRUE(fixtures::writeLlamaModel(qwen.toStdString()));

        AppBootOptions options = test::quietBootOptions(defaults_);
        test::installStandInLocalEngines(options);
        spoken_ = new std::shared_ptr<Spoken>(std::make_shared<Spoken>());
        // Every request builds a new engine, but all of them share one `Spoken`, so it does not
        // matter which of them is in use.
        options.buildLocalEngine = [spoken = *spoken_](LocalSTTEngine, const QString&) {
            return TranscriptionExpected<TranscriptionEnginePtr>(std::make_shared<SpokenEngine>(spoken));
        };
        keychain_ = new std::shared_ptr<test::MemoryKeychain>(std::make_shared<test::MemoryKeychain>());
        // Service and account must be the names under which the root looks up the key; the remote
        // test sees the stored value arrive in the request header.
        ASSERT_TRUE((*keychain_)
                        ->save(QStringLiteral("de.talvik.wortfunk.rest.llm"), QStringLiteral("api-key"),
                               QStringLiteral("sk-root")));
        options.makeKeychain = [keychain = *keychain_] { return keychain; };
        AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
        keep_ = new std::shared_ptr<AppDependencies>(AppDependencies::boot(nullptr, options));
        deps_ = keep_->get();
        // The engine need not be ready when this returns; `dictate()` waits for it.
        deps_->run();
    }

    static void TearDownTestSuite() {
        // Running dictations end first, then the root goes, and only after it the keyring, the
        // text, the application and the defaults it was booted with.
        if (deps_ != nullptr) {
            deps_->pipeline().drainForTesting();
        }
        delete keep_;
        deps_ = nullptr;
        delete keychain_;
        delete spoken_;
        delete app_;
        delete defaults_;
        delete home_;
    }

    // Sets the choice (every dictation long enough for Layer 3), dictates
    // `spoken` and returns the stored entry.
    static std::shared_ptr<HistoryEntry> dictate(const QString& spoken,
                                                 const std::function<void(Layer3Settings&)>& choose) {
        Layer3Settings l3 = deps_->appSettings().layer3();
        // Set before `choose` runs, so a test could still ask for another minimum.
        l3.layer3MinTokens = 0;
        choose(l3);
        deps_->appSettings().setLayer3(l3);
        (*spoken_)->set(spoken);

        // The fatal assertions of GoogleTest need a function returning void, so this one only
        // records the failure and goes on.
        EXPECT_TRUE(pumpUntil([] { return deps_->isLocalEngineReady(); }));
        const std::size_t before = deps_->historyStore().entries().size();
        DictationRequest request;
        request.samples = speech(1.5);
        request.heldMs = 1500;
        deps_->pipeline().run(std::move(request));
        // Gives up with null after 60 seconds, so callers assert on the entry before they read it.
        if (!pumpUntil([&] { return deps_->historyStore().entries().size() > before; })) {
            return nullptr;
        }
        return deps_->historyStore().entries().front();
    }

    static inline test::ScopedXdgHome* home_ = nullptr;
    static inline QApplication* app_ = nullptr;
    static inline JSONFileUserDefaults* defaults_ = nullptr;
    static inline std::shared_ptr<Spoken>* spoken_ = nullptr;
    static inline std::shared_ptr<test::MemoryKeychain>* keychain_ = nullptr;
    static inline std::shared_ptr<AppDependencies>* keep_ = nullptr;
    static inline AppDependencies* deps_ = nullptr;
};

TEST_F(RootLayer3Test, RemoteChoiceInsertsTheEndpointsAnswerWithTheStoredKey) {
    const QString answer = QStringLiteral("Das ist ein geglätteter Satz mit allen Wörtern.");
    test::LoopbackHTTPServer server([&answer](const test::LoopbackHTTPServer::Request&) {
        test::LoopbackHTTPServer::Response response;
        // The answer is put into the JSON without escaping, which works because it has no quotes,
        // backslashes or control characters. Its umlauts travel as UTF-8.
        response.body = R"({"choices":[{"message":{"content":")" + answer.toUtf8() + R"("}}]})";
        return response;
    });

    const auto entry =
        dictate(QStringLiteral("das ist ein geglätteter satz mit allen wörtern"), [&](Layer3Settings& l3) {
            l3.smoothingBackendChoice = SmoothingBackendChoice::remote;
            l3.smoothingRemote = {.endpoint = QUrl(server.base() + QStringLiteral("/v1")),
                                  .model = QStringLiteral("m")};
        });
    ASSERT_NE(entry, nullptr);
    // Shows that the smoothed text was chosen; on failure the stored fallback reason is printed.
    EXPECT_EQ(entry->stored().layer3InjectDecision, QStringLiteral("layer3"))
        << entry->stored().fallbackReason.value_or(QString()).toStdString();
    // The answer differs from the spoken text in three capitals and the full stop, so the raw
    // transcript would not pass.
    EXPECT_EQ(entry->processedText(), answer);
    EXPECT_EQ(entry->stored().llmModelVersion, QStringLiteral("remote(m)"));
    // Must hold before the first request is read below, and also shows that one dictation makes
    // exactly one call.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.at("authorization"), QByteArray("Bearer sk-root"));
}

// The text itself is not checked, as the model is a generated one. What counts is that the entry
// names the on-device model and that the backend was not reported as unavailable; another fallback
// reason would pass.
TEST_F(RootLayer3Test, DefaultChoiceSmoothsWithTheGeneratedQwenFile) {
    const auto entry = dictate(QString::fromUtf8(fixtures::llamaFixtureText), [](Layer3Settings& l3) {
        l3.smoothingBackendChoice = SmoothingBackendChoice::llamaCppDefault;
    });
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->stored().llmModelVersion, QStringLiteral("llamaCppQwen34B"))
        << entry->stored().fallbackReason.value_or(QString()).toStdString();
    // The reason is optional: none at all counts as an empty string. The message reads it
    // directly, but is evaluated only when the check fails, and then a reason is there.
    EXPECT_FALSE(entry->stored().fallbackReason.value_or(QString()).contains(
        rawValue(SmoothingFallbackReason::backendUnavailable)))
        << entry->stored().fallbackReason->toStdString();
}

TEST_F(RootLayer3Test, AutoWithTheQwenFileIsHealthySmoothingWithoutAFallback) {
    Layer3Settings l3 = deps_->appSettings().layer3();
    // Setting another choice first makes the step to automatic a real change, whatever the stored
    // choice was before.
    l3.smoothingBackendChoice = SmoothingBackendChoice::llamaCppDefault;
    deps_->appSettings().setLayer3(l3);
    l3.smoothingBackendChoice = SmoothingBackendChoice::automatic;
    deps_->appSettings().setLayer3(l3);

    // The tray's smoothing line: green with the model that smooths.
    TrayModel& tray = deps_->trayModel();
    // The health line is optional and comes in through the event loop, so its presence is tested
    // before its tint.
    ASSERT_TRUE(pumpUntil([&] {
        return tray.smoothingHealth() && tray.smoothingHealth()->tint == TrayHealthSnapshot::Tint::green;
    })) << (tray.smoothingHealth() ? tray.smoothingHealth()->label.toStdString() : "none");
    EXPECT_EQ(tray.smoothingHealth()->label, QStringLiteral("Qwen3-4B"));
    EXPECT_NE(tray.state(), TrayState::idleWarning);
    EXPECT_FALSE(deps_->engineFeedback().banner().has_value());

    // Passes the same choice again, because `dictate()` also lowers the token minimum and stores
    // the settings as a whole.
    const auto entry = dictate(QString::fromUtf8(fixtures::llamaFixtureText), [](Layer3Settings& choice) {
        choice.smoothingBackendChoice = SmoothingBackendChoice::automatic;
    });
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->stored().llmModelVersion, QStringLiteral("llamaCppQwen34B"));
    // Checked again after the dictation: the first check covers the idle state, this one that
    // smoothing raised no warning either.
    EXPECT_NE(tray.state(), TrayState::idleWarning);
    EXPECT_FALSE(deps_->engineFeedback().banner().has_value());
    // The stored value stays "auto".
    EXPECT_EQ(deps_->appSettings().layer3().smoothingBackendChoice, SmoothingBackendChoice::automatic);
}

} // namespace
} // namespace wf
