/*
 * Exercises the llama.cpp smoothing backend: its output budget, the memory rules, how a context is
 * loaded, shared and torn down, warm-ups, and recovery after a dictation that was cut. The backend
 * gets its contexts through a loader in its config, so the threading tests hand in fakes guarded
 * by a mutex and a condition variable and decide themselves when a load, a completion or a warm-up
 * goes on. Those tests first wait until the other thread has reported its position and then open
 * the gate or call teardown. Other tests run generated model files and read memory figures from a
 * temporary tree. Answers are then compared with recorded events, counters and the shared load
 * status.
 */
#include "Layer3/LlamaCppBackend.h"
#include "Layer3/LlamaMemoryPriority.h"
#include "WortfunkLlama/LlamaModelFootprint.h"

#include "Layer3/QStringPrinting.h"
#include "ModelFixtures.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wf {
namespace {

using Case = LlamaContextError::Case;

// The rows fit 50 plus 1.4 per character with the fraction dropped: 100 characters give 50 + 140 =
// 190, and 2 give 50 + 2.8, cut to 52. Echoed answers further down depend on the same rule, so
// "eins" carries 55 and "x" carries 51.
TEST(LlamaCppBackendBudgetTest, OutputLimitGrowsWithTheTextInCharacters) {
    const struct {
        QString text;
        std::int32_t limit;
    } rows[] = {
        {QString(), 50},
        {QString(100, QLatin1Char('a')), 190},
        {QString(1000, QLatin1Char('a')), 1450},
        // Counted in user-perceived characters: e + combining acute is one.
        {QString(100, QLatin1Char('e')).replace(QStringLiteral("e"), QStringLiteral("e\u0301")), 190},
        {QStringLiteral("ab"), 52},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LlamaCppBackend::outputTokenLimit(row.text), row.limit) << row.text.size();
    }
}

// The bound is inclusive: exactly the file plus 6 GiB enables, one byte less does not. With this
// file the bound is 2,500,000,000 + 6,442,450,944 = 8,942,450,944 bytes, so 8 GiB (8,589,934,592)
// falls short. Without the request even 64 GiB changes nothing.
TEST(LlamaMemoryPriorityTest, NeedsTheRequestAndSixGiBBesidesTheModel) {
    constexpr std::uint64_t gib = 1024ULL * 1024 * 1024;
    constexpr std::uint64_t file = 2'500'000'000ULL;
    const struct {
        bool requested;
        std::uint64_t memory;
        bool enabled;
    } rows[] = {
        {true, 16 * gib, true},       {true, 8 * gib, false},
        {true, file + 6 * gib, true}, {true, file + 6 * gib - 1, false},
        {false, 64 * gib, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LlamaMemoryPriority::shouldEnable(row.requested, row.memory, file), row.enabled)
            << row.memory;
    }
}

// The missing file serves as a probe: trying to size it leaves a log line, so an empty log after
// the first call shows that the request is checked before the file is looked at.
TEST(LlamaMemoryPriorityTest, ReadsTheFileOnlyWhenRequested) {
    test::TempDir dir;
    const QString missing = dir.file(QStringLiteral("fehlt.gguf"));
    test::LogCapture log;
    EXPECT_FALSE(LlamaMemoryPriority::shouldEnable(false, missing));
    EXPECT_TRUE(log.lines().empty());

    EXPECT_FALSE(LlamaMemoryPriority::shouldEnable(true, missing));
    const auto lines = log.lines(QStringLiteral("de.talvik.wort-funk.postprocess"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              QStringLiteral("memory-priority: modell-größe nicht bestimmbar — flags deaktiviert"));

    const QString small = dir.write(QStringLiteral("klein.gguf"), QByteArray(1000, 'x'));
    EXPECT_EQ(LlamaMemoryPriority::modelBytesOnDisk(small), std::optional<std::uint64_t>(1000));
    // The result depends on the machine running the test, so the expectation is worked out from
    // its physical memory: it must hold the 1000 bytes of the file plus the headroom, equality
    // included.
    EXPECT_EQ(LlamaMemoryPriority::shouldEnable(true, small),
              LlamaMemoryPriority::physicalMemoryBytes() >= 1000 + LlamaMemoryPriority::headroomBytes);
    EXPECT_EQ(LlamaMemoryPriority::modelBytesOnDisk(missing), std::nullopt);
}

// The subfolder and the file name are fixed parts of the path. Changing either makes the backend
// look elsewhere than where a model is already stored.
TEST(LlamaCppBackendPathTest, ModelLivesBelowTheModelsFolder) {
    EXPECT_EQ(LlamaCppBackend::modelPath(QStringLiteral("/data/models")),
              QStringLiteral("/data/models/qwen3-4b-instruct-2507/Qwen3-4B-Instruct-2507-Q4_K_M.gguf"));
}

// Answers with the prompts it was given.
class EchoCompleting final : public LlamaCompleting {
public:
    // Joining the three inputs lets one string comparison check the system prompt, the user text
    // and the token limit together. A missing limit shows as -1, which cannot be mistaken for a
    // computed one, since those start at 50.
    std::expected<std::string, LlamaContextError> complete(const std::string& system, const std::string& user,
                                                           std::optional<std::int32_t> limit,
                                                           std::stop_token) override {
        return system + "|" + user + "|" + std::to_string(limit.value_or(-1));
    }
};

// A loader that blocks until the test opens it, and fails as often as told.
class GatedLoader {
public:
    // The returned function captures this, so the gate must outlive every load that goes through
    // it. The entry is counted before the wait, which lets a test see a load that is still
    // blocked.
    LlamaCppBackend::ContextLoader loader() {
        return [this](std::shared_ptr<LlamaCancellation>,
                      std::int32_t) -> std::expected<std::shared_ptr<LlamaCompleting>, LlamaContextError> {
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            // Waiting releases the mutex, so open, failNext and waitUntilEntered can take it while
            // a load is blocked here.
            changed_.wait(lock, [this] { return open_; });
            // Failures are used up after the gate and under the same lock, so a count set while a
            // load is blocked still applies to it. After failNext(1) the first load through
            // returns the error and the next one gets a context.
            if (failuresLeft_ > 0) {
                --failuresLeft_;
                return std::unexpected(LlamaContextError::initFailed("llama_init_from_model"));
            }
            return std::make_shared<EchoCompleting>();
        };
    }
    // Nothing closes the gate again: loads that start after this call pass straight through, as
    // the second load in the teardown test does.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void failNext(int times) {
        std::lock_guard lock(mutex_);
        failuresLeft_ = times;
    }
    // Compares with "at least", so it returns at once when the load came in before the test
    // started to wait.
    void waitUntilEntered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    // One condition variable serves two conditions, the open gate and the entry count. That is why
    // changes are announced with notify_all: waking a single waiter could pick one whose condition
    // is still false.
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
    int failuresLeft_ = 0;
};

// The fixture's members are destroyed after the test body has ended, so the folder and the gate
// outlast the backend that a test keeps in a local variable.
class LlamaCppBackendFakeTest : public ::testing::Test {
protected:
    // The path is configured whether or not the file is written, which gives the tests a backend
    // with a missing model. Four bytes are enough as content because the gated loader does not
    // open the file.
    std::shared_ptr<LlamaCppBackend> makeBackend(bool withModelFile = true) {
        const QString path = dir_.file(QStringLiteral("qwen.gguf"));
        if (withModelFile) {
            dir_.write(QStringLiteral("qwen.gguf"), QByteArray("GGUF"));
        }
        LlamaCppBackend::Config config;
        config.modelPath = path;
        config.prompts.base = [] { return QStringLiteral("System"); };
        config.contextLoader = gate_.loader();
        return std::make_shared<LlamaCppBackend>(std::move(config));
    }

    test::TempDir dir_;
    GatedLoader gate_;
    test::EventLog events_;
};

TEST_F(LlamaCppBackendFakeTest, ConcurrentCallsShareOneLoad) {
    auto backend = makeBackend();
    std::expected<QString, SmoothingError> first = QString(), second = QString();
    std::thread a([&] { first = backend->smooth(QStringLiteral("eins")); });
    // Makes sure the first load is under way before the second call starts, so the second call
    // finds a load to join.
    gate_.waitUntilEntered(1);
    std::thread b([&] { second = backend->smooth(QStringLiteral("zwei")); });
    gate_.open();
    // Both results are written by the threads and read after the joins, so they need no lock.
    a.join();
    b.join();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*first, QStringLiteral("System|eins|55"));
    EXPECT_EQ(*second, QStringLiteral("System|zwei|55"));
    // One entry for two answers shows that the second call waited for the first call's load or
    // used its context instead of starting another.
    EXPECT_EQ(gate_.entered(), 1);
    EXPECT_EQ(events_.withEvent(QStringLiteral("llama.load.begin")).size(), 1u);
    EXPECT_EQ(events_.withEvent(QStringLiteral("llama.load.ok")).size(), 1u);
    // An override is the system prompt, an empty one too.
    EXPECT_EQ(backend->smooth(QStringLiteral("x"), QString(), {}).value_or(QString()),
              QStringLiteral("|x|51"));
}

TEST_F(LlamaCppBackendFakeTest, TeardownDuringTheLoadDiscardsIt) {
    auto backend = makeBackend();
    std::expected<QString, SmoothingError> waiting = QString();
    std::thread a([&] { waiting = backend->smooth(QStringLiteral("eins")); });
    gate_.waitUntilEntered(1);
    // The load is still blocked in the gate here, so its context arrives after the teardown. The
    // waiting call must then get an error, not an answer from a context that was torn down.
    backend->teardown();
    gate_.open();
    a.join();
    ASSERT_FALSE(waiting.has_value());
    EXPECT_EQ(waiting.error(),
              SmoothingError::backendUnavailable(QStringLiteral("context load discarded by teardown")));
    const auto failed = events_.withEvent(QStringLiteral("llama.load.fail"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].value(QStringLiteral("level")).toString(), QStringLiteral("warning"));
    EXPECT_EQ(failed[0].value(QStringLiteral("message")).toString(),
              QStringLiteral("llama context load failed"));

    // A teardown does not end the backend's life: the next call starts a second load. The gate is
    // still open, so that load passes without waiting, and the entry count and the begin events
    // both reach 2.
    auto next = backend->smooth(QStringLiteral("zwei"));
    ASSERT_TRUE(next.has_value()) << next.error().errorDescription().toStdString();
    EXPECT_EQ(*next, QStringLiteral("System|zwei|55"));
    EXPECT_EQ(gate_.entered(), 2);
    EXPECT_EQ(events_.withEvent(QStringLiteral("llama.load.begin")).size(), 2u);
}

TEST_F(LlamaCppBackendFakeTest, AFailedLoadIsTriedAgain) {
    auto backend = makeBackend();
    // The failure is set before any call, so it hits the first load. With the gate open as well,
    // the whole test runs without a second test thread.
    gate_.failNext(1);
    gate_.open();
    auto first = backend->smooth(QStringLiteral("eins"));
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), SmoothingError::backendUnavailable(
                                 QStringLiteral("initFailed(step: \"llama_init_from_model\")")));
    // prepare makes the second load, and it succeeds since the one failure is used up. The smooth
    // after it reuses that context, so the count stays at 2.
    EXPECT_TRUE(backend->prepare({}).has_value());
    EXPECT_EQ(gate_.entered(), 2);
    EXPECT_EQ(backend->smooth(QStringLiteral("zwei")).value_or(QString()), QStringLiteral("System|zwei|55"));
    EXPECT_EQ(gate_.entered(), 2);
}

TEST_F(LlamaCppBackendFakeTest, WithoutAModelFileNothingLoads) {
    auto backend = makeBackend(false);
    gate_.open();
    auto answer = backend->smooth(QStringLiteral("eins"));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), SmoothingError::modelNotReady());
    // With no file at all, prepare reports success while smooth reports modelNotReady. A file that
    // is present but cannot be loaded makes prepare fail too, as AFileThatIsNoModelIsNotReady
    // shows.
    EXPECT_TRUE(backend->prepare({}).has_value());
    EXPECT_EQ(gate_.entered(), 0);
    EXPECT_TRUE(events_.withEvent(QStringLiteral("llama.load.begin")).empty());
}

// Holds its completion until the test lets it go.
class HeldCompleting final : public LlamaCompleting {
public:
    // The stop token is ignored on purpose of the scenario: a teardown cannot end this completion,
    // so it goes on until released is set. The test locks the public mutex itself to read running
    // and to set released.
    std::expected<std::string, LlamaContextError> complete(const std::string&, const std::string& user,
                                                           std::optional<std::int32_t>,
                                                           std::stop_token) override {
        std::unique_lock lock(mutex);
        running = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        return user;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool released = false;
};

TEST(LlamaCppBackendTeardownTest, ARunningCompletionKeepsItsContext) {
    test::TempDir dir;
    LlamaCppBackend::Config config;
    config.modelPath = dir.write(QStringLiteral("qwen.gguf"), QByteArray("GGUF"));
    auto held = std::make_shared<HeldCompleting>();
    // A weak pointer lets the test watch how long the context lives without prolonging its life.
    std::weak_ptr<HeldCompleting> watch = held;
    // The loader hands the one context over and keeps no reference.
    auto box = std::make_shared<std::shared_ptr<HeldCompleting>>(std::move(held));
    // Moving out of the box empties it, so the loader holds no reference afterwards and can serve
    // one load. The pointer sits in a shared box because std::function needs a callable that can
    // be copied, and all copies must see the same slot.
    config.contextLoader = [box](std::shared_ptr<LlamaCancellation>, std::int32_t)
        -> std::expected<std::shared_ptr<LlamaCompleting>, LlamaContextError> { return std::move(*box); };
    auto backend = std::make_shared<LlamaCppBackend>(std::move(config));

    std::expected<QString, SmoothingError> answer = QString();
    std::thread running([&] { answer = backend->smooth(QStringLiteral("weiter")); });
    {
        // The strong reference lives in this block and must be gone before the teardown, or the
        // check after it would succeed through the test's own reference. It is declared before the
        // lock, so the mutex is unlocked before the reference to its owner is dropped.
        auto context = watch.lock();
        ASSERT_TRUE(context);
        std::unique_lock lock(context->mutex);
        context->changed.wait(lock, [&] { return context->running; });
    }
    backend->teardown();
    {
        // The loader's box is empty and the backend has been torn down, so a successful lock here
        // shows that the context is still held for the completion that is running.
        auto context = watch.lock();
        ASSERT_TRUE(context) << "released under a running completion";
        std::lock_guard lock(context->mutex);
        context->released = true;
        context->changed.notify_all();
    }
    running.join();
    EXPECT_EQ(answer.value_or(QString()), QStringLiteral("weiter"));
    // The load's own thread hands the context over and lets go of its copy
    // right after; on a busy machine that can come after the completion ended.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait is a poll with a bound because a weak pointer gives no signal when it expires. The
    // expectation below decides the outcome, whichever condition ended the loop.
    while (!watch.expired() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(watch.expired()) << "the context outlives the teardown and its last completion";
}

// Records the warm-ups it is asked for; told to hang, a warm-up runs until
// it is stopped.
class WarmUpRecorder final : public LlamaCompleting {
public:
    std::expected<std::string, LlamaContextError> complete(const std::string&, const std::string& user,
                                                           std::optional<std::int32_t>,
                                                           std::stop_token) override {
        return user;
    }
    // The prompt is recorded before the hang, so a test can see a warm-up that is still running.
    // The mutex stays held from the record to the check of hang, so a test that sees the new entry
    // knows this check is already behind it.
    void warm(const std::string& systemPrompt, std::stop_token stop) override {
        std::unique_lock lock(mutex);
        warmed.push_back(systemPrompt);
        changed.notify_all();
        if (hang) {
            // The predicate is never true, so the stop token alone ends this wait. Waiting with a
            // stop token needs condition_variable_any; std::condition_variable has no such
            // overload.
            changed.wait(lock, stop, [] { return false; });
            stopped = true;
            changed.notify_all();
        }
    }
    std::mutex mutex;
    std::condition_variable_any changed;
    std::vector<std::string> warmed;
    bool hang = false;
    bool stopped = false;
};

TEST(LlamaCppBackendWarmUpTest, PrepareWarmsTheCurrentSystemPromptAndTeardownStopsIt) {
    test::TempDir dir;
    auto recorder = std::make_shared<WarmUpRecorder>();
    auto prompt = std::make_shared<QString>(QStringLiteral("Erster Stil"));
    LlamaCppBackend::Config config;
    config.modelPath = dir.write(QStringLiteral("qwen.gguf"), QByteArray("GGUF"));
    // The function reads the string through the shared pointer at each call, so replacing the
    // string changes the prompt that the next warm-up receives.
    config.prompts.base = [prompt] { return *prompt; };
    config.contextLoader = [recorder](std::shared_ptr<LlamaCancellation>, std::int32_t)
        -> std::expected<std::shared_ptr<LlamaCompleting>, LlamaContextError> { return recorder; };
    auto backend = std::make_shared<LlamaCppBackend>(std::move(config));

    ASSERT_TRUE(backend->prepare({}).has_value());
    {
        std::unique_lock lock(recorder->mutex);
        recorder->changed.wait(lock, [&] { return recorder->warmed.size() == 1; });
        EXPECT_EQ(recorder->warmed[0], "Erster Stil");
        // Setting this now cannot catch the first warm-up: it recorded its prompt and checked hang
        // under one hold of the mutex, which the test has only obtained afterwards. The second
        // warm-up is the one that hangs.
        recorder->hang = true;
    }
    *prompt = QStringLiteral("Zweiter Stil");
    ASSERT_TRUE(backend->prepare({}).has_value());
    {
        std::unique_lock lock(recorder->mutex);
        recorder->changed.wait(lock, [&] { return recorder->warmed.size() == 2; });
        EXPECT_EQ(recorder->warmed[1], "Zweiter Stil") << "the prompt as it is now";
    }
    // The second warm-up is hanging at this point and ends through its stop token alone, so
    // stopped becomes true because the teardown requested the stop.
    backend->teardown();
    std::unique_lock lock(recorder->mutex);
    recorder->changed.wait(lock, [&] { return recorder->stopped; });
}

// Builds a backend whose loads all return the given recorder, which the test keeps sharing. The
// model file is written into dir, so dir must live as long as the backend may load. An empty
// promptStateDir stands for no state folder.
std::shared_ptr<LlamaCppBackend> recordingBackend(const test::TempDir& dir,
                                                  const std::shared_ptr<WarmUpRecorder>& recorder,
                                                  std::function<QString()> prompt, QString promptStateDir) {
    LlamaCppBackend::Config config;
    config.modelPath = dir.write(QStringLiteral("qwen.gguf"), QByteArray("GGUF"));
    config.prompts.base = std::move(prompt);
    config.promptStateDir = std::move(promptStateDir);
    config.contextLoader = [recorder](std::shared_ptr<LlamaCancellation>, std::int32_t)
        -> std::expected<std::shared_ptr<LlamaCompleting>, LlamaContextError> { return recorder; };
    return std::make_shared<LlamaCppBackend>(std::move(config));
}

// A changed prompt's warm-up stops the one still decoding the old prompt.
TEST(LlamaCppBackendWarmUpTest, ANewerWarmUpStopsTheOneBefore) {
    test::TempDir dir;
    auto recorder = std::make_shared<WarmUpRecorder>();
    // Set before the backend exists, so even the first warm-up hangs and is still running when the
    // second prepare comes.
    recorder->hang = true;
    auto prompt = std::make_shared<QString>(QStringLiteral("Erster Stil"));
    auto backend = recordingBackend(dir, recorder, [prompt] { return *prompt; }, {});
    ASSERT_TRUE(backend->prepare({}).has_value());
    {
        std::unique_lock lock(recorder->mutex);
        recorder->changed.wait(lock, [&] { return recorder->warmed.size() == 1; });
    }
    *prompt = QStringLiteral("Zweiter Stil");
    ASSERT_TRUE(backend->prepare({}).has_value());
    {
        std::unique_lock lock(recorder->mutex);
        recorder->changed.wait(lock, [&] { return recorder->warmed.size() == 2; });
        // Warm-ups run one at a time, so the second entry can appear only after the first warm-up
        // has returned, and a hanging one returns only when it is stopped.
        EXPECT_TRUE(recorder->stopped) << "the first warm-up was stopped";
        EXPECT_EQ(recorder->warmed[1], "Zweiter Stil");
        // Cleared while the second warm-up sits in its wait, which has given up the mutex. The
        // flag awaited at the end can therefore come only from the stop that the teardown
        // requests.
        recorder->stopped = false;
    }
    backend->teardown();
    std::unique_lock lock(recorder->mutex);
    recorder->changed.wait(lock, [&] { return recorder->stopped; });
}

// With a prompt state folder, a dictation with the current system prompt is
// followed by a warm-up of it (which saves what the dictation decoded); one
// with another prompt, or without a folder, is not.
TEST(LlamaCppBackendWarmUpTest, ADictationWithTheCurrentPromptIsFollowedByAWarmUp) {
    struct Row {
        const char* what;
        bool stateFolder;
        std::optional<QString> override;
        bool warms;
    } rows[] = {
        {"the current prompt", true, std::nullopt, true},
        {"an override equal to it", true, QStringLiteral("Stil"), true},
        {"another prompt (adaptive)", true, QStringLiteral("Angepasster Stil"), false},
        {"no state folder", false, std::nullopt, false},
    };
    // Each row gets its own folder, recorder and backend, so a warm-up recorded for one row cannot
    // count for another.
    for (const Row& row : rows) {
        test::TempDir dir;
        auto recorder = std::make_shared<WarmUpRecorder>();
        auto backend = recordingBackend(
            dir, recorder, [] { return QStringLiteral("Stil"); },
            row.stateFolder ? dir.file(QStringLiteral("state")) : QString());
        // The dictation loads the model itself, without a prepare before it. A prepare would add
        // its own warm-up and blur the count checked below.
        ASSERT_EQ(backend->smooth(QStringLiteral("diktat"), row.override, {}).value_or(QString()),
                  QStringLiteral("diktat"))
            << row.what;
        // The warm-ups run one at a time in order: once another backend's has
        // run, this one's has run too if there was one.
        test::TempDir otherDir;
        auto marker = std::make_shared<WarmUpRecorder>();
        auto other = recordingBackend(otherDir, marker, [] { return QStringLiteral("Marke"); }, {});
        ASSERT_TRUE(other->prepare({}).has_value());
        {
            std::unique_lock lock(marker->mutex);
            marker->changed.wait(lock, [&] { return marker->warmed.size() == 1; });
        }
        std::lock_guard lock(recorder->mutex);
        EXPECT_EQ(recorder->warmed, row.warms ? std::vector<std::string>{"Stil"} : std::vector<std::string>{})
            << row.what;
    }
}

// Waits until every warm-up queued so far has run: the warm-ups of all
// backends run one at a time in order, so once another backend's has run,
// the earlier ones have too.
void waitForQueuedWarmUps() {
    // A helper that uses ASSERT must return void, and a failed ASSERT leaves this function but not
    // the test that called it. The folder is declared first, so it is removed after the marker
    // backend is gone.
    test::TempDir markerDir;
    auto marker = std::make_shared<WarmUpRecorder>();
    auto other = recordingBackend(markerDir, marker, [] { return QStringLiteral("Marke"); }, {});
    ASSERT_TRUE(other->prepare({}).has_value());
    std::unique_lock lock(marker->mutex);
    marker->changed.wait(lock, [&] { return marker->warmed.size() == 1; });
}

// A dictation cut by the deadline, in the prompt or in the answer, leaves the
// system prompt decoded (kept by the context or warmed after the cut): the
// next dictation decodes only what follows it and answers as a cold model.
TEST(LlamaCppBackendRecoveryTest, TheDictationAfterATimeoutReusesTheSystemPrompt) {
    test::TempDir dir;
    const std::string modelPath = dir.file(QStringLiteral("random.gguf")).toStdString();
    ASSERT_TRUE(fixtures::writeRandomLlamaModel(modelPath));
    LlamaContext::Sampling greedy = LlamaContext::Sampling::defaults();
    // At temperature 0 the likeliest token is taken each time, so the answer of a cold context and
    // that of the backend can be compared word for word.
    greedy.temperature = 0.0f;
    greedy.contextSize = 1024;
    QString system;
    // Ten copies make the system prompt by far the largest part of the prompt. That is what lets
    // the three-quarters check at the end tell a reused system prompt from a freshly decoded one.
    for (int i = 0; i < 10; ++i) {
        system += QStringLiteral("Du glättest diktierten Text und behältst die Bedeutung. ");
    }
    const QString dictation = QStringLiteral("ein kurzes diktat");
    const QString next = QStringLiteral("das naechste diktat");
    auto cold = LlamaContext::create(modelPath, greedy);
    ASSERT_TRUE(cold.has_value());
    // The reference answer uses the same limit that the backend works out for this text; another
    // limit could end the two answers at different lengths.
    const auto coldAnswer =
        (*cold)->complete(system.toStdString(), next.toStdString(), LlamaCppBackend::outputTokenLimit(next));
    ASSERT_TRUE(coldAnswer.has_value());

    struct Row {
        const char* what;
        bool inPrompt;
    } rows[] = {{"cut while the prompt is decoded", true}, {"cut while the answer is generated", false}};
    for (const Row& row : rows) {
        std::stop_source deadline;
        LlamaDecodeObserver observer;
        // The stop is requested from inside the decoding and not by a timer, so the cut falls at
        // the same place in every run: before the prompt is decoded, or when the observer is told
        // of 2 generated tokens.
        if (row.inPrompt) {
            observer.willDecodePrompt = [&] { deadline.request_stop(); };
        } else {
            observer.willDecodeToken = [&](std::int32_t generated) {
                if (generated == 2) {
                    deadline.request_stop();
                }
            };
        }
        // The first dictation loads the model: nothing was warmed before it.
        std::shared_ptr<LlamaContext> loaded;
        LlamaCppBackend::Config config;
        config.modelPath = QString::fromStdString(modelPath);
        config.prompts.base = [system] { return system; };
        config.contextLoader =
            [&](std::shared_ptr<LlamaCancellation>,
                std::int32_t) -> std::expected<std::shared_ptr<LlamaCompleting>, LlamaContextError> {
            auto context = LlamaContext::create(modelPath, greedy);
            if (!context) {
                return std::unexpected(context.error());
            }
            // The test keeps a second reference to the context that the backend uses, so it can
            // change the observer later. The observer is set before the context is handed over, so
            // it already sees the first dictation.
            loaded = *context;
            loaded->setDecodeObserver(observer);
            return std::shared_ptr<LlamaCompleting>(*context);
        };
        auto backend = std::make_shared<LlamaCppBackend>(std::move(config));
        const auto cut = backend->smooth(dictation, std::nullopt, deadline.get_token());
        ASSERT_FALSE(cut.has_value()) << row.what;
        ASSERT_TRUE(loaded) << row.what;
        // The callbacks have done their work once the first dictation is cut; the measured
        // dictation runs without them.
        loaded->setDecodeObserver(std::nullopt);
        // If the system prompt is decoded by a warm-up after the cut, that warm-up has to finish
        // first. Otherwise the next dictation could be measured before there is anything to reuse.
        waitForQueuedWarmUps();

        const auto answer = backend->smoothWithFigures(next, std::nullopt, {});
        ASSERT_TRUE(answer.has_value()) << row.what;
        EXPECT_EQ(answer->text, QString::fromStdString(*coldAnswer)) << row.what;
        ASSERT_TRUE(answer->figures.has_value()) << row.what;
        // Reuse must exceed three quarters of the prompt: of 400 prompt tokens, more than 300 have
        // to come from what was decoded before.
        EXPECT_GT(answer->figures->reusedPromptTokens, answer->figures->promptTokens * 3 / 4)
            << row.what << ": the system prompt was decoded already";
    }
}

// The gate stays closed in this test, so a preview that waited for a load would not return.
// Passing std::nullopt as the override gives the same prompt as passing nothing.
TEST_F(LlamaCppBackendFakeTest, PreviewsComeFromTheBuilders) {
    auto backend = makeBackend();
    EXPECT_EQ(backend->previewSystemPrompt(), std::optional<QString>(QStringLiteral("System")));
    EXPECT_EQ(backend->previewSystemPrompt(std::nullopt), std::optional<QString>(QStringLiteral("System")));
}

class LlamaCppBackendModelTest : public ::testing::Test {
protected:
    // No contextLoader is set, so the backend loads the generated file with its own loader. The
    // write is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::shared_ptr<LlamaCppBackend> makeBackend(const char* file, LlamaContext::Sampling sampling) {
        const QString path = dir_.file(QString::fromUtf8(file));
        EXPECT_TRUE(fixtures::writeLlamaModel(path.toStdString()));
        LlamaCppBackend::Config config;
        config.modelPath = path;
        config.prompts.base = [] { return QStringLiteral("Glätte den Text."); };
        config.sampling = sampling;
        return std::make_shared<LlamaCppBackend>(std::move(config));
    }
    test::TempDir dir_;
};

TEST_F(LlamaCppBackendModelTest, SmoothsWithTheGeneratedModel) {
    auto backend =
        makeBackend("fixed.gguf", LlamaContext::Sampling::qwen3Smoothing(8LL * 1024 * 1024 * 1024));
    EXPECT_TRUE(backend->prepare({}).has_value());
    auto answer = backend->smooth(QStringLiteral("grüß gott aus münchen"));
    ASSERT_TRUE(answer.has_value()) << answer.error().errorDescription().toStdString();
    EXPECT_EQ(*answer, QString::fromUtf8(fixtures::llamaFixtureText));

    // 900 one-byte characters: about 930 prompt tokens plus a limit of 1310
    // do not fit 2048.
    auto tooLong = backend->smooth(QString(900, QLatin1Char('a')));
    // The two figures add up to about 930 + 1310 = 2240 tokens, some 190 more than the context
    // holds. The call reports the overflow and does not shorten the text.
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_EQ(tooLong.error(), SmoothingError::contextOverflow());

    std::stop_source stop;
    // The stop is requested before the call, so the call must fail even though the model is loaded
    // and the text is short.
    stop.request_stop();
    EXPECT_FALSE(backend->smooth(QStringLiteral("x"), std::nullopt, stop.get_token()).has_value());
    // Torn down, the next call loads again.
    backend->teardown();
    EXPECT_EQ(backend->smooth(QStringLiteral("x")).value_or(QString()),
              QString::fromUtf8(fixtures::llamaFixtureText));
}

TEST_F(LlamaCppBackendModelTest, AFileThatIsNoModelIsNotReady) {
    // The file exists, so this is not the missing-file case: the failure comes from trying to load
    // it, and both smooth and prepare report it.
    const QString path = dir_.write(QStringLiteral("kaputt.gguf"), QByteArray("kein Modell"));
    LlamaCppBackend::Config config;
    config.modelPath = path;
    config.loadStatus = std::make_shared<LlamaLoadStatus>();
    // Taken before the config is moved into the backend; the test and the backend then share one
    // status object.
    const auto status = config.loadStatus;
    auto backend = std::make_shared<LlamaCppBackend>(std::move(config));
    EXPECT_EQ(backend->smooth(QStringLiteral("x")).error(), SmoothingError::modelNotReady());
    EXPECT_EQ(backend->prepare({}).error(), SmoothingError::modelNotReady());
    // The status card learns of it.
    EXPECT_EQ(status->failure(), std::optional<QString>(QStringLiteral("Modelldatei ließ sich nicht laden")));
    EXPECT_EQ(LlamaModelFootprint::read(path.toStdString()), std::nullopt);
}

TEST(LlamaCppBackendMemoryTest, TheContextShrinksToTheMemoryOrTheLoadIsRefused) {
    constexpr std::int64_t mib = 1024 * 1024;
    // Qwen3-4B's shape: 36 layers, 8 of 32 heads for keys and values of 128.
    LlamaModelFootprint qwen;
    // One token's cache is 36 layers x 8 heads x (128 + 128) values x 2 bytes = 147,456 bytes, the
    // 144 KiB named below. Counted twice over the 2048 tokens between the two sizes, that makes
    // 603,979,776 bytes.
    qwen.weightBytes = 2'500'000'000;
    qwen.layers = 36;
    qwen.heads = 32;
    qwen.kvHeads = 8;
    qwen.keyLength = 128;
    qwen.valueLength = 128;
    qwen.vocabulary = 151'936;
    // The need is the footprint plus the backend's reserve. It is converted to a signed value
    // because usable memory is given as one.
    const auto need = [&](std::int32_t context) {
        return static_cast<std::int64_t>(qwen.bytesFor(context)) + LlamaCppBackend::reserveBytes;
    };
    // Here the cache alone grows with the context: 144 KiB a token, twice
    // (the part kept aside); the logits of a micro-batch outweigh its scores.
    EXPECT_EQ(qwen.bytesFor(4096) - qwen.bytesFor(2048), 2048ULL * 2 * 147'456);
    // The rows walk the size down by halves from the configured one. One byte below the need of
    // 4096 gives 2048, one byte below that of 2048 gives 1024, and one byte below that of 1024
    // gives no context, since 1024 is the smallest.
    const struct {
        std::optional<std::int64_t> usable;
        std::int32_t configured;
        std::optional<std::int32_t> context;
    } rows[] = {
        {std::nullopt, 4096, 4096}, // nothing known: as configured
        {need(4096), 4096, 4096},
        {need(4096) - 1, 4096, 2048},
        {need(2048) - 1, 4096, 1024},
        {need(1024), 2048, 1024},
        {need(1024) - 1, 4096, std::nullopt},
        {400 * mib, 2048, std::nullopt}, // the 600 MB control group with the app in it
        {64LL * 1024 * mib, 2048, 2048}, // never more than configured
    };
    for (const auto& row : rows) {
        const auto context = LlamaCppBackend::contextForMemory(qwen, row.configured, row.usable);
        if (row.context) {
            EXPECT_EQ(context, *row.context) << row.usable.value_or(-1);
        } else {
            ASSERT_FALSE(context.has_value()) << row.usable.value_or(-1);
            // The error names the need of the smallest context, not of the configured one, so it
            // tells the least memory that would do. Each row without a context has a usable
            // figure, so reading it here is valid.
            EXPECT_EQ(context.error().neededBytes, need(1024));
            EXPECT_EQ(context.error().usableBytes, *row.usable);
        }
    }
    // Without a footprint no need can be worked out, so the configured size stands even with 0
    // bytes usable.
    EXPECT_EQ(LlamaCppBackend::contextForMemory(std::nullopt, 2048, 0), 2048);
    // The text uses a decimal comma and units of 1024: 3 GiB plus 512 MiB is 3.5 GiB and appears
    // as 3,5 GB.
    EXPECT_EQ((LlamaCppBackend::MemoryShortfall{3LL * 1024 * mib + 512 * mib, 400 * mib}.reason()),
              QStringLiteral("zu wenig Arbeitsspeicher: benötigt 3,5 GB, frei 400 MB"));
}

// The generated model in a control group whose limit the fixture tree sets:
// too small, nothing is loaded and the reason is told; enough for a smaller
// context than configured, it loads with that and smooths.
TEST_F(LlamaCppBackendModelTest, AControlGroupTooSmallForTheModelRefusesTheLoad) {
    const QString path = dir_.file(QStringLiteral("klein.gguf"));
    ASSERT_TRUE(fixtures::writeLlamaModel(path.toStdString()));
    const auto footprint = LlamaModelFootprint::read(path.toStdString());
    ASSERT_TRUE(footprint.has_value());
    EXPECT_EQ(footprint->weightBytes, static_cast<std::uint64_t>(QFileInfo(path).size()));
    EXPECT_GT(footprint->layers, 0U);
    EXPECT_GT(footprint->vocabulary, 0U);

    test::TempDir tree;
    // The machine reports about 12 GB available, far more than the small generated model needs, so
    // the control group's limit is the one that decides.
    tree.write(QStringLiteral("proc/meminfo"), "MemTotal: 16000000 kB\nMemAvailable: 12000000 kB\n");
    tree.write(QStringLiteral("proc/self/cgroup"), "0::/app.scope\n");
    constexpr std::int64_t used = 50LL * 1024 * 1024;
    // The 50 MiB already in use count against the limit. The tests below therefore add them to the
    // need, which leaves exactly the need as usable memory.
    tree.write(QStringLiteral("cgroup/app.scope/memory.current"), QByteArray::number(used));
    const auto limitTo = [&](std::int64_t bytes) {
        tree.write(QStringLiteral("cgroup/app.scope/memory.max"), QByteArray::number(bytes));
    };
    const MemorySources sources{tree.file(QStringLiteral("proc")), tree.file(QStringLiteral("cgroup"))};
    const auto need = [&](std::int32_t context) {
        return static_cast<std::int64_t>(footprint->bytesFor(context)) + LlamaCppBackend::reserveBytes;
    };

    test::EventLog events;
    LlamaCppBackend::Config config;
    config.modelPath = path;
    config.prompts.base = [] { return QStringLiteral("Glätte den Text."); };
    config.sampling = LlamaContext::Sampling::qwen3Smoothing(16LL * 1024 * 1024 * 1024);
    // The function reads the tree anew at each call, so a limit rewritten between two dictations
    // takes effect without a new backend.
    config.memory = [sources] { return SystemInfo::memory(sources); };
    config.loadStatus = std::make_shared<LlamaLoadStatus>();
    const auto status = config.loadStatus;
    auto backend = std::make_shared<LlamaCppBackend>(std::move(config));

    // One byte less than the smallest context needs, which is the largest amount that must still
    // be refused.
    limitTo(used + need(1024) - 1);
    const auto refused = backend->smooth(QStringLiteral("grüß gott"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().errorCase(), SmoothingError::Case::backendUnavailable);
    EXPECT_TRUE(refused.error().reason().startsWith(QStringLiteral("insufficient memory")));
    ASSERT_TRUE(status->failure().has_value());
    EXPECT_TRUE(status->failure()->startsWith(QStringLiteral("zu wenig Arbeitsspeicher: benötigt ")))
        << status->failure()->toStdString();
    EXPECT_EQ(events.withEvent(QStringLiteral("llama.load.memory")).size(), 1U);
    EXPECT_TRUE(events.withEvent(QStringLiteral("llama.load.ok")).empty());
    // Not remembered: the next call measures again.
    limitTo(used + need(2048));
    // The same backend now has exactly the need of 2048 tokens, so it loads at half the configured
    // 4096. The successful load also clears the failure that the refused one left in the status.
    auto answer = backend->smooth(QStringLiteral("grüß gott aus münchen"));
    ASSERT_TRUE(answer.has_value()) << answer.error().errorDescription().toStdString();
    EXPECT_EQ(*answer, QString::fromUtf8(fixtures::llamaFixtureText));
    EXPECT_EQ(status->failure(), std::nullopt);
    const auto sized = events.withEvent(QStringLiteral("llama.load.context"));
    ASSERT_EQ(sized.size(), 1U);
    EXPECT_EQ(test::EventLog::meta(sized[0], QStringLiteral("contextSize")), QStringLiteral("2048"));
    EXPECT_EQ(test::EventLog::meta(sized[0], QStringLiteral("configuredSize")), QStringLiteral("4096"));
}

// A memory that fits only the smallest context, with a system prompt that
// leaves no room in it for a dictation: the load is refused for memory before
// the weights are loaded, dictation after dictation, and the status card says
// so, as for a model that fits no context; with memory for a context that
// holds both, the same prompt answers.
TEST_F(LlamaCppBackendModelTest, AContextTooSmallForTheWarmedPromptRefusesTheLoadForMemory) {
    const QString path = dir_.file(QStringLiteral("klein.gguf"));
    ASSERT_TRUE(fixtures::writeLlamaModel(path.toStdString()));
    const auto footprint = LlamaModelFootprint::read(path.toStdString());
    ASSERT_TRUE(footprint.has_value());
    test::TempDir tree;
    tree.write(QStringLiteral("proc/meminfo"), "MemTotal: 16000000 kB\nMemAvailable: 12000000 kB\n");
    tree.write(QStringLiteral("proc/self/cgroup"), "0::/app.scope\n");
    // With nothing in use, the limit written below is itself the usable memory.
    tree.write(QStringLiteral("cgroup/app.scope/memory.current"), "0");
    const auto limitToContext = [&](std::int32_t context) {
        const auto bytes =
            static_cast<std::int64_t>(footprint->bytesFor(context)) + LlamaCppBackend::reserveBytes;
        tree.write(QStringLiteral("cgroup/app.scope/memory.max"), QByteArray::number(bytes));
    };
    const MemorySources sources{tree.file(QStringLiteral("proc")), tree.file(QStringLiteral("cgroup"))};

    test::EventLog events;
    LlamaCppBackend::Config config;
    config.modelPath = path;
    // About 900 tokens of the generated model's vocabulary: with a dictation's
    // 256 more than 1,024.
    config.prompts.base = [] { return QString(900, QLatin1Char('a')); };
    config.sampling = LlamaContext::Sampling::qwen3Smoothing(16LL * 1024 * 1024 * 1024);
    config.memory = [sources] { return SystemInfo::memory(sources); };
    config.loadStatus = std::make_shared<LlamaLoadStatus>();
    const auto status = config.loadStatus;
    // The application's loader, counting the loads of the weights.
    auto loads = std::make_shared<std::atomic<int>>(0);
    // The sampling is passed on as it stands at this point, so it has to be set before this line.
    // The wrapper counts and then forwards both arguments unchanged.
    config.contextLoader = [loads, load = LlamaCppBackend::defaultLoader(path, config.sampling, false)](
                               std::shared_ptr<LlamaCancellation> cancellation, std::int32_t contextSize) {
        ++*loads;
        return load(std::move(cancellation), contextSize);
    };
    auto backend = std::make_shared<LlamaCppBackend>(std::move(config));

    // The memory suffices for the smallest context by itself, so the refusals below come from the
    // length of the system prompt.
    limitToContext(LlamaCppBackend::minimumContextSize);
    for (int dictation = 0; dictation < 2; ++dictation) {
        const auto refused = backend->smooth(QStringLiteral("grüß gott"));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().errorCase(), SmoothingError::Case::backendUnavailable);
        EXPECT_TRUE(refused.error().reason().startsWith(QStringLiteral("insufficient memory")))
            << refused.error().reason().toStdString();
    }
    // The loader was not called for either refusal, so the prompt's tokens were counted without
    // loading the weights.
    EXPECT_EQ(loads->load(), 0);
    ASSERT_TRUE(status->failure().has_value());
    EXPECT_TRUE(status->failure()->startsWith(QStringLiteral("zu wenig Arbeitsspeicher: benötigt ")))
        << status->failure()->toStdString();
    const auto memory = events.withEvent(QStringLiteral("llama.load.memory"));
    // One event per dictation: a refusal is not remembered, and the second call checks the memory
    // again.
    ASSERT_EQ(memory.size(), 2U);
    EXPECT_EQ(test::EventLog::meta(memory[0], QStringLiteral("contextSize")), QStringLiteral("1024"));
    const int promptTokens = test::EventLog::meta(memory[0], QStringLiteral("systemPromptTokens")).toInt();
    // With 256 tokens kept for a dictation, 1024 - 256 = 768 are left for the system prompt. A
    // count above 768 is what makes the smallest context too small.
    EXPECT_GT(promptTokens, 1024 - 256);
    EXPECT_TRUE(events.withEvent(QStringLiteral("llama.load.ok")).empty());
    EXPECT_FALSE(backend->hasModel());

    // About 900 prompt tokens and the 256 for a dictation make 1156, which fits into 2048. The
    // loader now runs once and the status loses its failure.
    limitToContext(2048);
    auto answer = backend->smooth(QStringLiteral("grüß gott aus münchen"));
    ASSERT_TRUE(answer.has_value()) << answer.error().errorDescription().toStdString();
    EXPECT_EQ(*answer, QString::fromUtf8(fixtures::llamaFixtureText));
    EXPECT_EQ(status->failure(), std::nullopt);
    EXPECT_EQ(loads->load(), 1);

    // The count read from the vocabulary alone is the loaded model's.
    auto loaded = LlamaContext::create(path.toStdString());
    ASSERT_TRUE(loaded.has_value());
    const std::string prompt(900, 'a');
    // The size check relies on the count taken from the file, so it has to match the loaded
    // model's count. If the two drifted apart, a load could be refused or allowed wrongly.
    EXPECT_EQ((*loaded)->systemPromptTokens(prompt), static_cast<std::size_t>(promptTokens));
    EXPECT_EQ(LlamaContext::systemPromptTokensInFile(path.toStdString(), prompt),
              static_cast<std::size_t>(promptTokens));
    // A file that is no model gives no count, which is different from a count of zero.
    EXPECT_EQ(LlamaContext::systemPromptTokensInFile(
                  dir_.write(QStringLiteral("kein.gguf"), "kein Modell").toStdString(), prompt),
              std::nullopt);
}

} // namespace
} // namespace wf
