// The root's Layer-3 backends: the smoother, hooked into the selector by the
// assembly, smooths through a remote endpoint whose key sits in the keyring.
#include "Bootstrap/Layer3BackendAssembly.h"
#include "Diagnostics/SystemInfo.h"
#include "Layer3/LlamaCppBackend.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Layer3/SmoothingFallbackReason.h"
#include "Lexicon/LexiconStore.h"
#include "ModelFixtures.h"
#include "Models/LLMModelDownloadController.h"
#include "RootTestSupport.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Supervision/SmoothingHealthMonitor.h"
#include "UI/Dashboard/DashboardTexts.h"
#include "WortfunkLlama/LlamaPromptStateFile.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <sys/stat.h>

namespace wf {
namespace {

// Created on first use and kept until the process ends, together with the argc and argv it refers
// to, so all tests of this program share one application.
QApplication& app() {
    static int argc = 1;
    static char name[] = "layer3_backend_assembly_tests";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

// Settings and lexicon in a fresh home.
class Layer3BackendAssemblyTest : public ::testing::Test {
protected:
    // Makes sure the application exists before a test body builds an assembly or processes events.
    Layer3BackendAssemblyTest() { app(); }

    test::ScopedXdgHome home;
    // The order of these members matters: the file lies in the home above, and the settings below
    // are loaded from it.
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);
    std::unique_ptr<LexiconStore> lexicon =
        LexiconStore::loadOrSeed(home.root().file(QStringLiteral("lexicon.json")));
    LlamaServerMemoryProbe memoryProbe;

    // The assembly's input with this fixture's stores, a models folder and no
    // helper overrides.
    Layer3BackendAssembly::Input
    input(const QString& modelsDir,
          std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>()) {
        return {*settings, *lexicon, std::move(keychain), {}, memoryProbe, modelsDir, std::nullopt};
    }

    // Runs the event loop until `done` holds (and says so) or 40 s have passed.
    // What held is the answer: the condition is not asked again afterwards, when
    // a later save may already have a temporary file beside the state.
    static bool settleUntil(const std::function<bool()>& done) {
        // The steady clock keeps a change of the system time from shortening or stretching the
        // limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // processEvents returns at once when nothing is pending, so without this pause the
            // loop would keep a core busy while background threads need it.
            QThread::msleep(5);
        }
        return true;
    }
};

// Follows one text from the settings to the wire and back: the assembly configures the smoother,
// the smoother asks the loopback server, and the recorded request shows that the key came from the
// keychain.
TEST_F(Layer3BackendAssemblyTest, RemoteChoiceSmoothsThroughTheEndpointWithTheStoredKey) {
    auto keychain = std::make_shared<test::MemoryKeychain>();
    // The assembly looks the key up under this service and account; under another name the
    // authorization header checked at the end would not carry it.
    ASSERT_TRUE(keychain->save(QStringLiteral("de.talvik.wortfunk.rest.llm"), QStringLiteral("api-key"),
                               QStringLiteral("sk-test")));
    test::LoopbackHTTPServer server([](const test::LoopbackHTTPServer::Request&) {
        test::LoopbackHTTPServer::Response response;
        // The answer holds the same eight words as the input with other capitals and a full stop,
        // so it is an accepted smoothing and still differs from the input.
        response.body =
            R"({"choices":[{"message":{"content":"Das ist ein geglätteter Satz mit allen Wörtern."}}]})";
        return response;
    });

    Layer3BackendAssembly assembly(input(home.root().file(QStringLiteral("models")), keychain));
    assembly.build();
    Layer3Settings l3 = settings->layer3();
    l3.smoothingBackendChoice = SmoothingBackendChoice::remote;
    l3.layer3MinTokens = 0; // no length gate
    // The spaces around the model name are deliberate: the backend reported below is "m", so the
    // name is trimmed on the way.
    l3.smoothingRemote = {.endpoint = QUrl(server.base() + QStringLiteral("/v1")),
                          .model = QStringLiteral(" m ")};
    settings->setLayer3(l3); // republishes the snapshot the workers read

    LLMSmoother::Config config;
    // Fills the configuration with the assembly's hooks, so it has to run before the configuration
    // is moved into the smoother.
    assembly.configureSmoother(config);
    LLMSmoother smoother(std::move(config));
    const QString text = QStringLiteral("das ist ein geglätteter satz mit allen wörtern");
    const LLMSmoother::Result result = smoother.smooth(text, text, Layer2Signals{});

    EXPECT_EQ(result.injectDecision, QStringLiteral("layer3"))
        << result.fallbackReason.value_or(QString()).toStdString();
    EXPECT_EQ(result.injectedText, QStringLiteral("Das ist ein geglätteter Satz mit allen Wörtern."));
    EXPECT_EQ(result.usedBackend, SmoothingBackendKind::remote(QStringLiteral("m")));
    // Ends the test if there is no request, since the next line reads the first one; more than one
    // would also fail here.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.at("authorization"), QByteArray("Bearer sk-test"));
}

// The history comparison's prompt: none for the on-device model and "off",
// the resolved backend's system prompt otherwise, answered on the GUI thread.
TEST_F(Layer3BackendAssemblyTest, CompareResolverGivesTheResolvedBackendsPromptOrNone) {
    test::LoopbackHTTPServer server(
        [](const test::LoopbackHTTPServer::Request&) { return test::LoopbackHTTPServer::Response{}; });
    Layer3BackendAssembly assembly(input(home.root().file(QStringLiteral("models"))));
    assembly.build();
    const auto resolver = assembly.compareUserPromptResolver();
    // Publishes the choice, asks the resolver and processes events until it has answered or 10 s
    // have passed. The result is the answer itself, so the caller can tell no answer from an
    // answer without a prompt.
    const auto ask = [&](SmoothingBackendChoice choice) {
        Layer3Settings l3 = settings->layer3();
        l3.smoothingBackendChoice = choice;
        l3.smoothingRemote = {.endpoint = QUrl(server.base() + QStringLiteral("/v1")),
                              .model = QStringLiteral("m")};
        settings->setLayer3(l3);
        // The outer optional says whether the callback ran, the inner one whether it brought a
        // prompt. For "off" the outer one is set and the inner one empty; after a timeout the
        // outer one is empty.
        std::optional<std::optional<QString>> answer;
        const QThread* gui = QThread::currentThread();
        bool onGui = false;
        resolver([&](std::optional<QString> prompt) {
            onGui = QThread::currentThread() == gui;
            answer = prompt;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!answer && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // The flag starts as false, so this also fails when the callback never ran.
        EXPECT_TRUE(onGui);
        return answer;
    };

    for (const SmoothingBackendChoice choice :
         {SmoothingBackendChoice::off, SmoothingBackendChoice::appleFM}) {
        const auto answer = ask(choice);
        ASSERT_TRUE(answer.has_value()) << qPrintable(rawValue(choice));
        EXPECT_FALSE(answer->has_value()) << qPrintable(rawValue(choice));
    }
    const auto remote = ask(SmoothingBackendChoice::remote);
    ASSERT_TRUE(remote.has_value());
    ASSERT_TRUE(remote->has_value());
    // Only the presence of a prompt is checked, so its wording can change without touching this
    // test.
    EXPECT_FALSE((*remote)->trimmed().isEmpty());
}

TEST_F(Layer3BackendAssemblyTest, DefaultChoiceSmoothsWithTheQwenFileInTheModelsFolder) {
    const QString modelsDir = home.root().file(QStringLiteral("models"));
    const QString model = LlamaCppBackend::modelPath(modelsDir);
    // The model path may lie in folders below the models folder, so its parent is created before
    // the fixture is written there.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(model).path()));
    ASSERT_TRUE(fixtures::writeLlamaModel(model.toStdString()));

    Layer3BackendAssembly assembly(input(modelsDir));
    assembly.build();
    Layer3Settings l3 = settings->layer3();
    l3.smoothingBackendChoice = SmoothingBackendChoice::llamaCppDefault;
    l3.layer3MinTokens = 0;
    settings->setLayer3(l3);

    LLMSmoother::Config config;
    assembly.configureSmoother(config);
    // Set after configureSmoother so that this value is the one that counts, whatever the assembly
    // put there.
    config.timeout = std::chrono::seconds(60); // the first load of the model
    LLMSmoother smoother(std::move(config));
    const QString text = QString::fromUtf8(fixtures::llamaFixtureText);
    const LLMSmoother::Result result = smoother.smooth(text, text, Layer2Signals{});

    // The attempted backend is recorded even when the text falls back, the used one only when its
    // output was taken. Checking both, with the reason between them, shows whether the choice, the
    // availability or the model's run went wrong.
    EXPECT_EQ(result.attemptedBackend, SmoothingBackendKind::llamaCppQwen34B());
    EXPECT_NE(result.fallbackReason, rawValue(SmoothingFallbackReason::backendUnavailable));
    EXPECT_EQ(result.usedBackend, SmoothingBackendKind::llamaCppQwen34B())
        << result.fallbackReason.value_or(QString()).toStdString();
}

// In a control group too small for the model (the limit read from a fixture
// tree) the dictation goes on: the text is inserted without smoothing, the
// application keeps running, and the status card says why in red.
TEST_F(Layer3BackendAssemblyTest, AMemoryLimitTooSmallForTheModelInsertsTheTextUnsmoothedAndSaysWhy) {
    const QString modelsDir = home.root().file(QStringLiteral("models"));
    const QString model = LlamaCppBackend::modelPath(modelsDir);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(model).path()));
    ASSERT_TRUE(fixtures::writeLlamaModel(model.toStdString()));
    test::TempDir tree;
    // The machine as a whole reports about 12 GB available, so only the group's limit can make the
    // memory too small.
    tree.write(QStringLiteral("proc/meminfo"), "MemTotal: 16000000 kB\nMemAvailable: 12000000 kB\n");
    // The path after "0::" is the group's place below the cgroup folder, which is why the two
    // limit files lie under app.scope.
    tree.write(QStringLiteral("proc/self/cgroup"), "0::/app.scope\n");
    tree.write(QStringLiteral("cgroup/app.scope/memory.max"), "629145600\n");     // 600 MB
    // 629145600 minus 627048448 leaves 2097152 bytes, which is the 2 MB the failure text has to
    // name at its end.
    tree.write(QStringLiteral("cgroup/app.scope/memory.current"), "627048448\n"); // 2 MB left
    const MemorySources sources{tree.file(QStringLiteral("proc")), tree.file(QStringLiteral("cgroup"))};

    Layer3BackendAssembly::Input in = input(modelsDir);
    // The paths are captured by value, so the function does not depend on this scope's variable
    // when the assembly calls it.
    in.memory = [sources] { return SystemInfo::memory(sources); };
    Layer3BackendAssembly assembly(std::move(in));
    assembly.build();
    // The health monitor is asked for further down and has to exist by then; building it before
    // the smoothing also lets it be there when the load fails.
    assembly.buildHealth();
    Layer3Settings l3 = settings->layer3();
    l3.smoothingBackendChoice = SmoothingBackendChoice::llamaCppDefault;
    l3.layer3MinTokens = 0;
    settings->setLayer3(l3);

    LLMSmoother::Config config;
    assembly.configureSmoother(config);
    config.timeout = std::chrono::seconds(60);
    LLMSmoother smoother(std::move(config));
    const QString text = QStringLiteral("grüß gott aus münchen");
    const LLMSmoother::Result result = smoother.smooth(text, text, Layer2Signals{});

    // The fallback hands back the input unchanged, and no used backend is named although one was
    // attempted.
    EXPECT_EQ(result.injectedText, text);
    EXPECT_EQ(result.usedBackend, std::nullopt);
    EXPECT_EQ(result.attemptedBackend, SmoothingBackendKind::llamaCppQwen34B());
    const std::optional<QString> failure = assembly.selector()->qwenLoadStatus().failure();
    ASSERT_TRUE(failure.has_value());
    // Only the beginning and the end are compared: the amount needed depends on the fixture model,
    // while the free amount is fixed by the files above.
    EXPECT_TRUE(failure->startsWith(QStringLiteral("zu wenig Arbeitsspeicher: benötigt ")))
        << failure->toStdString();
    EXPECT_TRUE(failure->endsWith(QStringLiteral(", frei 2 MB"))) << failure->toStdString();

    SmoothingHealthMonitor* monitor = assembly.healthMonitor();
    // The monitor learns of the failed load through the event loop, so its state is read only once
    // the failure has arrived.
    ASSERT_TRUE(settleUntil([&] { return monitor->health().loadFailure.has_value(); }));
    EXPECT_EQ(monitor->health().state, SmoothingHealth::Case::unavailable);
    const EngineStatusTexts::Indicator dot = EngineStatusTexts::llmIndicator(monitor->health());
    ASSERT_TRUE(dot.subline.has_value());
    // The card repeats the selector's failure text word for word, so the reason shown to the user
    // and the one recorded cannot drift apart unnoticed.
    EXPECT_EQ(*dot.subline, QStringLiteral("Qwen3-4B nicht geladen — ") + *failure +
                                QStringLiteral(". Diktat läuft ohne Glättung."));
}

// A style change reaches the backend of the current choice: once the
// settings settle it loads the model, decodes the new system prompt in the
// background and keeps it beside the models folder; another style replaces it.
TEST_F(Layer3BackendAssemblyTest, AStyleChangeWarmsTheNewSystemPromptAndKeepsIt) {
    const QString modelsDir = home.root().file(QStringLiteral("models"));
    const QString model = LlamaCppBackend::modelPath(modelsDir);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(model).path()));
    ASSERT_TRUE(fixtures::writeLlamaModel(model.toStdString()));
    Layer3BackendAssembly assembly(input(modelsDir));
    assembly.build();
    const QString stateDir = home.root().file(QStringLiteral("llama-prompt-state"));
    // The one state file's identity (a save renames a new file over it).
    const auto savedFile = [&]() -> std::optional<ino_t> {
        // The last star also matches names with a further ending, so a temporary file of a running
        // save is seen here and rejected below instead of being overlooked.
        const QStringList files = QDir(stateDir).entryList({QStringLiteral("*.llama-state*")}, QDir::Files);
        struct stat info {};
        // Anything but exactly one finished file counts as "not saved yet": none, a second one
        // beside it, a temporary one, or one that vanished between listing and stat.
        if (files.size() != 1 || files[0].contains(QStringLiteral(".tmp")) ||
            ::stat(QDir(stateDir).filePath(files[0]).toLocal8Bit().constData(), &info) != 0)
            return std::nullopt;
        // The inode tells a replaced file from an untouched one even when the name stays the same,
        // because the new file exists beside the old one before it is renamed over it.
        return info.st_ino;
    };

    Layer3Settings l3 = settings->layer3();
    l3.smoothingBackendChoice = SmoothingBackendChoice::llamaCppDefault;
    // The assembly is already built, so this change has to reach it through the settings; no text
    // is smoothed in this test.
    settings->setLayer3(l3);
    ASSERT_TRUE(settleUntil([&] { return savedFile().has_value(); })) << "the first prompt was kept";
    const ino_t first = *savedFile();

    // Both fields go out in a single setLayer3 call, so the assembly sees one change with the
    // switch and the style together.
    l3.expertPromptStyleEnabled = true;
    l3.qwen3PromptStyleOverride = SmoothingPromptStyle::structured;
    settings->setLayer3(l3);
    // The state may be missing for a moment during the replacement, so the presence is checked
    // before the inode is read and compared.
    EXPECT_TRUE(settleUntil([&] { return savedFile().has_value() && *savedFile() != first; }))
        << "another style's prompt replaced it";
    assembly.selector()->invalidate();
}

// A start with the in-process model chosen loads it and decodes its system
// prompt in the background, without a dictation, and keeps it beside the
// models folder.
TEST_F(Layer3BackendAssemblyTest, AStartWithTheInProcessModelChosenWarmsItWithoutADictation) {
    const QString modelsDir = home.root().file(QStringLiteral("models"));
    const QString model = LlamaCppBackend::modelPath(modelsDir);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(model).path()));
    ASSERT_TRUE(fixtures::writeLlamaModel(model.toStdString()));
    Layer3Settings l3 = settings->layer3();
    l3.smoothingBackendChoice = SmoothingBackendChoice::llamaCppDefault;
    // Published before the assembly exists, so there is no later settings change that could start
    // the warming; it has to come from the explicit call below.
    settings->setLayer3(l3);
    Layer3BackendAssembly assembly(input(modelsDir));
    assembly.build();
    const QString stateDir = home.root().file(QStringLiteral("llama-prompt-state"));
    // A finished state is exactly one file without the temporary ending; here its presence is
    // enough, so no identity is needed.
    const auto saved = [&] {
        const QStringList files = QDir(stateDir).entryList({QStringLiteral("*.llama-state*")}, QDir::Files);
        return files.size() == 1 && !files[0].contains(QStringLiteral(".tmp"));
    };

    // Returns without the result being ready; the state file appears while settleUntil processes
    // events.
    assembly.warmInProcessModel();
    EXPECT_TRUE(settleUntil(saved)) << "the system prompt was decoded and kept";
    // Resolving the same choice must give the backend that was warmed: a newly made one would not
    // have its model loaded yet.
    const auto resolution = assembly.selector()->resolve(SmoothingBackendChoice::llamaCppDefault);
    // hasModel() belongs to the concrete class, so the resolved backend is cast, and a backend of
    // another kind gives null and ends the test.
    const auto* backend = dynamic_cast<const LlamaCppBackend*>(resolution.backend.get());
    ASSERT_NE(backend, nullptr);
    EXPECT_TRUE(backend->hasModel()) << "loaded at the start";
    assembly.selector()->invalidate();
}

// The saved prompt state of a model that is gone is deleted: at start for any
// model path, and when the Qwen model is deleted; the state of a model that is
// still installed stays.
TEST_F(Layer3BackendAssemblyTest, PromptStatesOfRemovedModelsAreDeleted) {
    const QString modelsDir = home.root().file(QStringLiteral("models"));
    const QString model = LlamaCppBackend::modelPath(modelsDir);
    const QString earlier = home.root().file(QStringLiteral("models/earlier/old.gguf"));
    const std::string stateDir = home.root().file(QStringLiteral("llama-prompt-state")).toStdString();
    const auto installedWithState = [&](const QString& path) {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        // TempDir's write is given a path relative to the home, so the absolute one is converted
        // first.
        home.root().write(QDir(home.root().path()).relativeFilePath(path), QByteArrayLiteral("GGUF"));
        const LlamaPromptStateFile file(
            stateDir, path.toStdString(),
            {LlamaPromptStateFile::modelIdentity(path.toStdString()), "llama.cpp test", 4096});
        EXPECT_TRUE(file.write({1, 2, 3}, {4, 5, 6}));
        return QString::fromStdString(file.path());
    };
    const QString modelState = installedWithState(model);
    const QString earlierState = installedWithState(earlier);
    // Removed only after its state was written, which leaves a state whose model is gone, while
    // the other model stays in place.
    ASSERT_TRUE(QFile::remove(earlier));

    Layer3BackendAssembly assembly(input(modelsDir));
    assembly.build();
    // The clean-up runs in the background, so its effect is awaited. The check after it depends on
    // this order: only once the old state is gone does the survival of the other one say
    // something.
    EXPECT_TRUE(settleUntil([&] { return !QFile::exists(earlierState); })) << "removed at start";
    EXPECT_TRUE(QFile::exists(modelState)) << "the installed model keeps its state";

    assembly.buildHealth();
    LayerThreeModelDownloader::Config download;
    // Folder and name are taken from the same path as the state above, so the controller finds the
    // file installed and its deletion concerns that very model.
    download.cacheDir = QFileInfo(model).path();
    download.fileName = QFileInfo(model).fileName();
    LLMModelDownloadController qwen(download);
    ASSERT_EQ(qwen.state().kind, LLMModelDownloadState::Kind::installed);
    // Attached before the deletion, since the assembly has to be told of it to remove the state;
    // the start's clean-up has already run.
    assembly.attachQwenDownload(qwen);
    qwen.deleteModel();
    EXPECT_TRUE(settleUntil([&] { return !QFile::exists(modelState); })) << "removed with its model";
}

} // namespace
} // namespace wf
