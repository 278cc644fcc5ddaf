// The composition root booted in-process while its local speech engine is
// still being built: boot, the window and the ready line do not wait for it,
// the engine row shows the model being prepared, a dictation released during
// the build gets its text once the engine is there, and quit waits for that
// held dictation only within its bound.
#include "Bootstrap/AppBootSequence.h"
#include "Dictation/DictationResultPipeline.h"
#include "History/HistoryEntry.h"
#include "RootTestSupport.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <cmath>
#include <condition_variable>
#include <mutex>

namespace wf {
namespace {

using namespace std::chrono_literals;

class AnsweringEngine final : public TranscriptionEngine {
public:
    QString displayName() const override { return QStringLiteral("Parakeet TDT v3"); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>&, std::stop_token) override {
        return TranscriptionResult{QStringLiteral("Hallo aus dem Modell"), displayName(), false};
    }
};

// A builder that blocks until the test opens its gate.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool entered = false;

    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

std::vector<float> speech(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3F * static_cast<float>(std::sin(static_cast<double>(i) * 0.2));
    }
    return samples;
}

// Runs the event loop until `done` holds or the safety limit passes.
template <class Pred> bool pumpUntil(Pred done) {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(RootEngineLoad, BootAndADictationDoNotWaitForTheEngineBuild) {
    test::ScopedXdgHome home;
    int argc = 1;
    char name[] = "root_engine_load_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    JSONFileUserDefaults defaults(home.root().file("defaults.json"));

    auto gate = std::make_shared<Gate>();
    AppBootOptions options = test::quietBootOptions(&defaults);
    options.buildLocalEngine = [gate](LocalSTTEngine, const QString&) {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->opened.wait(lock, [&] { return gate->open; });
        return TranscriptionExpected<TranscriptionEnginePtr>(std::make_shared<AnsweringEngine>());
    };
    AppBootSequence::mark(AppBootSequence::Phase::prepareFilesystem);
    auto deps = AppDependencies::boot(nullptr, options);
    deps->run();

    // Boot and the run phase are through while the builder is held.
    EXPECT_TRUE(deps->isReadyLogged());
    EXPECT_NE(deps->mainWindowWidget(), nullptr);
    EXPECT_FALSE(deps->isLocalEngineReady());
    ASSERT_TRUE(deps->trayModel().sttHealth().has_value());
    EXPECT_EQ(deps->trayModel().sttHealth()->detail, QString::fromUtf8("lädt …"));

    EXPECT_TRUE(deps->finishRunInFlight(0ms)); // quit with nothing in flight
    DictationRequest request;
    request.samples = speech(1.5);
    request.heldMs = 1500;
    deps->pipeline().run(std::move(request));
    // The run waits for the engine; nothing is stored meanwhile, and a quit
    // now gives up waiting for it at its bound instead of hanging.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(deps->historyStore().entries().empty());
    EXPECT_FALSE(deps->finishRunInFlight(200ms));
    EXPECT_EQ(deps->pipeline().inFlight().running(), 1);
    EXPECT_TRUE(deps->historyStore().entries().empty());

    // Once the run can go on, quit's wait returns with its entry stored,
    // before the process would end, even though quit has already told every
    // event loop to end.
    gate->release();
    // What ends after the wait's report stays as the report said while the
    // quit goes on (its notices and the history's wait run events).
    deps->pipeline().drainForTesting();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(deps->pipeline().inFlight().held(), 1);
    EXPECT_TRUE(deps->historyStore().entries().empty()) << "not stored (nor pasted) after the report";
    QCoreApplication::exit(0);
    ASSERT_TRUE(deps->finishRunInFlight(20s));
    EXPECT_EQ(deps->pipeline().inFlight().running(), 0);
    ASSERT_EQ(deps->historyStore().entries().size(), 1U);
    EXPECT_EQ(deps->historyStore().entries().front()->rawText(), QStringLiteral("Hallo aus dem Modell"));
    ASSERT_TRUE(pumpUntil([&] { return deps->isLocalEngineReady(); }));
    // Once the engine is there, the row shows the speech health again.
    ASSERT_TRUE(deps->trayModel().sttHealth().has_value());
    EXPECT_EQ(*deps->trayModel().sttHealth(),
              TrayHealthMapper::sttSnapshot(deps->sttHealthMonitor().health()));
    EXPECT_EQ(deps->transcriber()->displayName(), QStringLiteral("Parakeet TDT v3"));

    deps->pipeline().drainForTesting();
    deps.reset();
}

} // namespace
} // namespace wf
