// Backend resolution over fake probes, and the selector's cache, anchor,
// construction and prompt builders over a recording backend factory.
#include "Layer3/LlamaServerBackend.h"
#include "Layer3/QStringPrinting.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "Supervision/BackendSelector.h"
#include "Supervision/SmoothingBackendSupervisor.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace wf {
namespace {

using Banner = BackendResolution::Banner;
using Reason = SmoothingRemoteUnconfiguredReason;
// 16 times 2^30 bytes, the smallest memory size at which the high-quality choice is allowed.
constexpr std::int64_t k16GiB = 17'179'869'184;

// Starts as a system that has the foundation model but cannot use it yet. Tests change the fields
// while the selector holds the same object, so the next resolution sees the new answer.
struct FakeFM final : FMAvailabilityProbe {
    bool ready = false;
    bool exists = true;
    bool isReady() override { return ready; }
    bool existsOnThisSystem() override { return exists; }
};
struct FakeQwen final : QwenInstallationProbe {
    bool installed = false;
    bool isInstalled() override { return installed; }
};
// The default lies exactly on the limit, so high quality is possible unless a test lowers it.
struct FakeRAM final : RAMProbe {
    std::int64_t bytes = k16GiB;
    std::int64_t physicalMemoryBytes() override { return bytes; }
};

// What the fake backends did, in order: "build:<tag>#n", "prepare:<tag>#n",
// "teardown:<tag>#n".
struct Journal {
    // Guards events, so that backends may record from another thread than the one that calls
    // take().
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Returns the events and empties the list in one step, so each call yields only what
        // happened since the call before. Tests use a bare take() to discard their set-up.
        return std::exchange(events, {});
    }
};

// Stands in for a real backend and writes its life cycle into the journal. It holds the journal by
// reference, so the journal must outlive every backend; the fixture ensures this by declaring it
// before the selector.
class RecordingBackend final : public SmoothingBackend {
public:
    RecordingBackend(Journal& journal, std::string name)
        : journal_(journal)
        , name_(std::move(name)) {}
    std::expected<QString, SmoothingError> smooth(const QString& text, const std::optional<QString>&,
                                                  std::stop_token) override {
        return text;
    }
    std::expected<void, SmoothingError> prepare(std::stop_token) override {
        // Recorded before the hook runs, so the entry is there even when the hook throws or
        // changes the selector's state.
        journal_.add("prepare:" + name_);
        if (onPrepare)
            onPrepare();
        return {};
    }
    void teardown() noexcept override { journal_.add("teardown:" + name_); }

    // Set by a test through onBuild to make something happen in the middle of a prepare call.
    std::function<void()> onPrepare;

private:
    Journal& journal_;
    std::string name_;
};

// Builds a selector whose inputs are all plain members: settings, key, lexicon, probes and clock.
// The selector reaches them through shared probes and callbacks, so a test changes a member and
// calls again instead of building a new selector. The order of the members matters, as the
// selector comes last and is therefore destroyed before the journal and the settings it refers to.
class BackendSelectorTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeFM> fm = std::make_shared<FakeFM>();
    std::shared_ptr<FakeQwen> qwen = std::make_shared<FakeQwen>();
    std::shared_ptr<FakeRAM> ram = std::make_shared<FakeRAM>();
    // The clock of the crash tracker in seconds. It moves only when a test moves it, so cooldowns
    // never depend on real time.
    double now = 1000;
    std::shared_ptr<LlamaServerCrashLoopTracker> crashLoop =
        std::make_shared<LlamaServerCrashLoopTracker>([this] { return now; });
    Layer3Settings settings;
    std::optional<QString> apiKey;
    std::vector<BackendSelector::LexiconTerm> lexicon;
    Journal journal;
    // Counts the backends built in the whole test, whatever their kind. The number after "#" in
    // the journal comes from here, which lets a test tell two backends of the same kind apart.
    int built = 0;
    std::function<void(RecordingBackend&)> onBuild;
    std::unique_ptr<BackendSelector> selector;

    void SetUp() override { makeSelector(true); }

    BackendSelector::Config config(bool withFactory) {
        // The callbacks capture this and read the member at the time of the call. No helper
        // program and no models folder are offered, so the real construction path cannot start a
        // process either.
        BackendSelector::Config c{
            .settings = [this] { return settings; },
            .remoteAPIKey = [this] { return apiKey; },
            .activeLexicon = [this] { return lexicon; },
            .activationState = [] { return std::nullopt; },
            .modelsDir = QStringLiteral("/nonexistent/models"),
            .helperExecutable = [] { return std::nullopt; },
            .fmProbe = fm,
            .qwenProbe = qwen,
            .ramProbe = ram,
            .gemmaCrashLoop = crashLoop,
        };
        if (withFactory) {
            c.backendFactory = [this](const SmoothingBackendKind& kind) {
                // The counter goes up here, and the next line reuses the value, so the first
                // backend is #1 in both its name and its build entry.
                auto backend = std::make_shared<RecordingBackend>(journal, kind.logTag().toStdString() + "#" +
                                                                               std::to_string(++built));
                journal.add("build:" + kind.logTag().toStdString() + "#" + std::to_string(built));
                // Runs before the selector receives the backend, which is the only chance to
                // install onPrepare for a prewarm that builds and prepares in one call.
                if (onBuild)
                    onBuild(*backend);
                return backend;
            };
        }
        return c;
    }
    // Called again with false, it replaces the selector from SetUp by one without a factory, which
    // then constructs its own backends.
    void makeSelector(bool withFactory) { selector = std::make_unique<BackendSelector>(config(withFactory)); }

    void startCooldown(double secondsLeft) {
        // Three crashes are enough to start a cooldown; with fewer, the delay dereferenced below
        // might have no value.
        for (int i = 0; i < 3; ++i)
            crashLoop->registerCrash(1);
        const double full = *crashLoop->retryDelay();
        // The clock has not moved since the crashes, so the delay is still the full one. With a
        // full delay of D and 0.2 wanted, the clock moves by D - 0.2 and 0.2 seconds remain.
        now += full - secondsLeft;
    }
};

// --- Resolution --------------------------------------------------------------

struct ResolutionCase {
    // One row of the table below. What a row leaves out means: foundation model present but not
    // ready, no Qwen, exactly 16 GiB, no cooldown, nothing configured, and as the result neither a
    // backend nor a banner. Designated initializers must follow the order of these fields, so a
    // new one belongs where the rows can name it in order.
    const char* name;
    SmoothingBackendChoice choice;
    bool fmReady = false;
    bool fmExists = true;
    bool qwenInstalled = false;
    std::int64_t ram = k16GiB;
    std::optional<double> cooldownLeft{};
    std::optional<QUrl> endpoint{};
    QString model{};
    std::optional<QString> key{};
    std::optional<SmoothingBackendKind> kind{};
    std::optional<Banner> banner{};
};

TEST_F(BackendSelectorTest, ResolvesEveryChoiceAsTheProbesAllow) {
    using C = SmoothingBackendChoice;
    using K = SmoothingBackendKind;
    // The capitals check that the host is compared without regard to case. The key is demanded for
    // this domain and its sub-domains, while notopenai.com merely ends in the same letters and
    // needs none.
    const QUrl vendor(QStringLiteral("https://API.OpenAI.com/v1"));
    const QUrl local(QStringLiteral("http://127.0.0.1:8080/v1"));
    // The rows pin several borders. Default gives Qwen even when the probe finds no file, without
    // a banner. Too little memory is judged before the cooldown, so its banner wins when both
    // apply. The seconds left are rounded up for the banner: 0.2 becomes 1 and 2.1 becomes 3. A
    // model name is trimmed and a blank one counts as missing, whereas a key made of blanks counts
    // as a key and only an empty or absent one is refused.
    const std::vector<ResolutionCase> cases{
        {.name = "off", .choice = C::off, .fmReady = true, .qwenInstalled = true},
        {.name = "default without the file", .choice = C::llamaCppDefault, .kind = K::llamaCppQwen34B()},
        {.name = "auto, model ready", .choice = C::automatic, .fmReady = true, .kind = K::appleFM()},
        {.name = "foundation model, ready", .choice = C::appleFM, .fmReady = true, .kind = K::appleFM()},
        {.name = "auto, Qwen stands in",
         .choice = C::automatic,
         .qwenInstalled = true,
         .kind = K::llamaCppQwen34B(),
         .banner = Banner::appleFMUnavailable()},
        {.name = "foundation model, Qwen stands in",
         .choice = C::appleFM,
         .qwenInstalled = true,
         .kind = K::llamaCppQwen34B(),
         .banner = Banner::appleFMUnavailable()},
        {.name = "auto, nothing", .choice = C::automatic, .banner = Banner::fmUnavailableAndQwenMissing()},
        {.name = "foundation model, nothing",
         .choice = C::appleFM,
         .banner = Banner::fmUnavailableAndQwenMissing()},
        // No foundation model on this system: Qwen is what auto means.
        {.name = "auto here, Qwen as chosen",
         .choice = C::automatic,
         .fmExists = false,
         .qwenInstalled = true,
         .kind = K::llamaCppQwen34B()},
        {.name = "stored foundation model here, Qwen as chosen",
         .choice = C::appleFM,
         .fmExists = false,
         .qwenInstalled = true,
         .kind = K::llamaCppQwen34B()},
        {.name = "auto here, no Qwen",
         .choice = C::automatic,
         .fmExists = false,
         .banner = Banner::fmUnavailableAndQwenMissing()},
        {.name = "HQ at exactly 16 GiB",
         .choice = C::llamaCppHighQuality,
         .kind = K::llamaCppGemma4_26B_A4B()},
        {.name = "HQ one byte short, Qwen",
         .choice = C::llamaCppHighQuality,
         .qwenInstalled = true,
         .ram = k16GiB - 1,
         .kind = K::llamaCppQwen34B(),
         .banner = Banner::highQualityRamTooLow()},
        {.name = "HQ one byte short, no Qwen",
         .choice = C::llamaCppHighQuality,
         .ram = k16GiB - 1,
         .banner = Banner::highQualityFallbackMissing()},
        {.name = "HQ short of memory ignores the cooldown",
         .choice = C::llamaCppHighQuality,
         .ram = 0,
         .cooldownLeft = 30,
         .banner = Banner::highQualityFallbackMissing()},
        {.name = "HQ cooling down, Qwen",
         .choice = C::llamaCppHighQuality,
         .qwenInstalled = true,
         .cooldownLeft = 0.2,
         .kind = K::llamaCppQwen34B(),
         .banner = Banner::highQualityCoolingDown(1)},
        {.name = "HQ cooling down, no Qwen",
         .choice = C::llamaCppHighQuality,
         .cooldownLeft = 2.1,
         .banner = Banner::highQualityCoolingDown(3)},
        {.name = "remote without endpoint",
         .choice = C::remote,
         .model = "m",
         .banner = Banner::remoteUnconfigured(Reason::missingEndpoint)},
        {.name = "remote with blank model",
         .choice = C::remote,
         .endpoint = local,
         .model = " \t ",
         .banner = Banner::remoteUnconfigured(Reason::missingModel)},
        {.name = "vendor host in capitals, empty key",
         .choice = C::remote,
         .endpoint = vendor,
         .model = "gpt",
         .key = QString(),
         .banner = Banner::remoteUnconfigured(Reason::missingAPIKey)},
        {.name = "vendor sub-domain, no key",
         .choice = C::remote,
         .endpoint = QUrl(QStringLiteral("https://eu.openai.com/v1")),
         .model = "gpt",
         .banner = Banner::remoteUnconfigured(Reason::missingAPIKey)},
        {.name = "vendor host, key of blanks",
         .choice = C::remote,
         .endpoint = vendor,
         .model = "gpt",
         .key = QStringLiteral("  "),
         .kind = K::remote("gpt")},
        {.name = "local host, no key, trimmed model",
         .choice = C::remote,
         .endpoint = local,
         .model = "\t qwen3:4b ",
         .kind = K::remote("qwen3:4b")},
        {.name = "look-alike host needs no key",
         .choice = C::remote,
         .endpoint = QUrl(QStringLiteral("https://notopenai.com/v1")),
         .model = "m",
         .kind = K::remote("m")},
        {.name = "host-less endpoint",
         .choice = C::remote,
         .endpoint = QUrl(QStringLiteral("/v1/chat")),
         .model = "m",
         .kind = K::remote("m")},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one tracker and one selector. Without the reset, the cooldown of one row
        // would turn a later high-quality row into a fallback.
        crashLoop->reset();
        fm->ready = c.fmReady;
        fm->exists = c.fmExists;
        qwen->installed = c.qwenInstalled;
        ram->bytes = c.ram;
        if (c.cooldownLeft)
            startCooldown(*c.cooldownLeft);
        // Assigns the whole structure, so nothing of the previous row's remote settings stays
        // behind.
        settings.smoothingRemote = {.endpoint = c.endpoint, .model = c.model};
        apiKey = c.key;

        const BackendResolution r = selector->resolve(c.choice);
        EXPECT_EQ(r.actualKind, c.kind);
        EXPECT_EQ(r.fallbackBanner, c.banner);
        // A kind without a backend, or a backend without a kind, would be a broken result; the two
        // must appear together.
        EXPECT_EQ(r.backend != nullptr, c.kind.has_value());
    }
}

TEST_F(BackendSelectorTest, OffAndUnusableChoicesReleaseWhatIsHeld) {
    qwen->installed = true;
    // The memory defaults to 16 GiB and no cooldown runs, so this is the real high-quality kind
    // and becomes #1.
    selector->resolve(SmoothingBackendChoice::llamaCppHighQuality); // Gemma cached
    // The foundation model is present but not ready, so the anchor falls to Qwen. The cached
    // backend is Gemma and cannot serve as one, therefore #2 is built.
    selector->resolveAnchor();                                      // Qwen anchor
    journal.take();
    selector->resolve(SmoothingBackendChoice::off);
    // The cached backend goes first and the anchor second; the comparison fixes this order.
    EXPECT_EQ(journal.take(),
              (std::vector<std::string>{"teardown:llamaCppGemma4_26B_A4B#1", "teardown:llamaCppQwen34B#2"}));
    // Nothing left to tear down.
    selector->resolve(SmoothingBackendChoice::off);
    EXPECT_TRUE(journal.take().empty());

    // A failing resolution drops the cached backend but keeps the anchor.
    selector->resolve(SmoothingBackendChoice::llamaCppDefault);
    journal.take();
    // No endpoint is configured, so the choice gives no backend. The backend cached for the
    // previous choice is released all the same.
    selector->resolve(SmoothingBackendChoice::remote);
    EXPECT_EQ(journal.take(), std::vector<std::string>{"teardown:llamaCppQwen34B#3"});
}

// --- Cache and anchor --------------------------------------------------------

TEST_F(BackendSelectorTest, TheSameChoiceTwiceGivesTheSameObject) {
    const auto first = selector->resolve(SmoothingBackendChoice::llamaCppDefault);
    const auto second = selector->resolve(SmoothingBackendChoice::llamaCppDefault);
    EXPECT_EQ(first.backend, second.backend);
    EXPECT_EQ(built, 1);

    // Remote kinds are the same only for the identical model.
    settings.smoothingRemote = {.endpoint = QUrl(QStringLiteral("http://localhost:1/v1")), .model = "a"};
    const auto a = selector->resolve(SmoothingBackendChoice::remote);
    // The name is trimmed before kinds are compared, so " a " is the same model as "a" and the
    // cached object comes back.
    settings.smoothingRemote.model = " a ";
    EXPECT_EQ(selector->resolve(SmoothingBackendChoice::remote).backend, a.backend);
    settings.smoothingRemote.model = "b";
    EXPECT_NE(selector->resolve(SmoothingBackendChoice::remote).backend, a.backend);
}

// The place of the teardown between the two builds is what counts: the old backend is gone before
// the next one is made, so two large models need not fit in memory together.
TEST_F(BackendSelectorTest, AnotherKindTearsTheOldOneDownBeforeBuilding) {
    selector->resolve(SmoothingBackendChoice::llamaCppHighQuality);
    selector->resolve(SmoothingBackendChoice::llamaCppDefault);
    EXPECT_EQ(journal.take(),
              (std::vector<std::string>{"build:llamaCppGemma4_26B_A4B#1", "teardown:llamaCppGemma4_26B_A4B#1",
                                        "build:llamaCppQwen34B#2"}));
}

TEST_F(BackendSelectorTest, AnchorIsReusedMovedAndReleased) {
    qwen->installed = true;

    // Qwen cached: the anchor is that backend, nothing is built.
    const auto cached = selector->resolve(SmoothingBackendChoice::llamaCppDefault);
    const auto anchor = selector->resolveAnchor();
    EXPECT_EQ(anchor.backend, cached.backend);
    // The banner belongs to the anchor's own resolution. Qwen was chosen outright for the cached
    // backend, but as an anchor it stands in for the foundation model.
    EXPECT_EQ(anchor.fallbackBanner, Banner::appleFMUnavailable());
    EXPECT_EQ(built, 1);

    // Gemma cached with a Qwen anchor: Default takes the anchor over.
    selector->resolve(SmoothingBackendChoice::llamaCppHighQuality);
    const auto qwenAnchor = selector->resolveAnchor();
    EXPECT_EQ(selector->resolveAnchor().backend, qwenAnchor.backend);
    journal.take();
    const auto moved = selector->resolve(SmoothingBackendChoice::llamaCppDefault);
    EXPECT_EQ(moved.backend, qwenAnchor.backend);
    // Only Gemma is released and there is no build entry: the anchor #3 becomes the cached backend
    // instead of a second Qwen being loaded.
    EXPECT_EQ(journal.take(), std::vector<std::string>{"teardown:llamaCppGemma4_26B_A4B#2"});

    // releaseAnchor of another kind than the cached one leaves the anchor.
    selector->resolve(SmoothingBackendChoice::llamaCppHighQuality);
    fm->ready = true;
    // Choosing high quality again made Gemma #4, so the foundation-model anchor is #5.
    selector->resolveAnchor(); // foundation-model anchor
    journal.take();
    selector->releaseAnchor(SmoothingBackendKind::llamaCppQwen34B());
    // The argument is compared with the cached kind, not with the anchor's. Naming the anchor's
    // own kind therefore releases nothing, and only Gemma, the cached kind, does so below.
    selector->releaseAnchor(SmoothingBackendKind::appleFM());
    EXPECT_TRUE(journal.take().empty());
    selector->releaseAnchor(SmoothingBackendKind::llamaCppGemma4_26B_A4B());
    EXPECT_EQ(journal.take(), std::vector<std::string>{"teardown:appleFM#5"});

    // No local model at all: no anchor, nothing torn down.
    fm->ready = false;
    qwen->installed = false;
    const auto none = selector->resolveAnchor();
    EXPECT_EQ(none.backend, nullptr);
    EXPECT_EQ(none.fallbackBanner, Banner::fmUnavailableAndQwenMissing());
    // The cached Gemma backend is still held at this point, and a fruitless search for an anchor
    // must not cost it.
    EXPECT_TRUE(journal.take().empty());

    // Without a foundation model on this system Qwen is the anchor as it is.
    fm->exists = false;
    qwen->installed = true;
    // Where no foundation model can exist, Qwen replaces nothing, so there is no banner to show.
    EXPECT_EQ(selector->resolveAnchor().fallbackBanner, std::nullopt);
}

TEST_F(BackendSelectorTest, InvalidateEndsTheCooldownAndReleasesEverything) {
    qwen->installed = true;
    // Makes the high-quality choice fall back to Qwen, which becomes #1; the foundation-model
    // anchor below becomes #2.
    startCooldown(30);
    EXPECT_EQ(selector->resolve(SmoothingBackendChoice::llamaCppHighQuality).actualKind,
              SmoothingBackendKind::llamaCppQwen34B());
    fm->ready = true;
    selector->resolveAnchor();
    journal.take();

    selector->invalidate();
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"teardown:llamaCppQwen34B#1", "teardown:appleFM#2"}));
    // The clock has not moved, so the 30 seconds would still be running. Getting Gemma here shows
    // that invalidate() cleared the tracker.
    EXPECT_EQ(selector->resolve(SmoothingBackendChoice::llamaCppHighQuality).actualKind,
              SmoothingBackendKind::llamaCppGemma4_26B_A4B());
}

// --- Prewarm and the settings generation ----------------------------------------

TEST_F(BackendSelectorTest, PrewarmPreparesAndIgnoresFailures) {
    selector->prewarm(SmoothingBackendChoice::llamaCppHighQuality);
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"build:llamaCppGemma4_26B_A4B#1",
                                                        "prepare:llamaCppGemma4_26B_A4B#1"}));
    // Prewarming the off choice builds and prepares nothing, but it still passes through the
    // resolution and so releases the cached backend.
    selector->prewarm(SmoothingBackendChoice::off);
    EXPECT_EQ(journal.take(), std::vector<std::string>{"teardown:llamaCppGemma4_26B_A4B#1"});

    // A backend normally reports failure through its return value. The hook throws instead, to
    // show that not even an exception leaves prewarm(), which does its work in the background
    // where nobody would catch it.
    onBuild = [](RecordingBackend& b) { b.onPrepare = [] { throw std::runtime_error("boom"); }; };
    EXPECT_NO_THROW(selector->prewarm(SmoothingBackendChoice::llamaCppDefault));
}

TEST_F(BackendSelectorTest, AnOutdatedPrewarmLeavesNothingRunning) {
    // High quality, then quickly off: both changes are begun before the
    // workers run, in the order invalidate, invalidate, prewarm.
    const auto hq = selector->beginGeneration();
    selector->beginGeneration(); // off
    selector->invalidate();
    selector->invalidate();
    selector->prewarm(SmoothingBackendChoice::llamaCppHighQuality, hq);
    EXPECT_TRUE(journal.take().empty());

    // The change arrives while the prewarm prepares: its backend goes when it ends.
    const auto second = selector->beginGeneration();
    // The hook begins a new generation on the same thread while prewarm() is still inside prepare.
    // The selector must therefore not hold a lock there that beginGeneration() needs, or this test
    // would hang.
    onBuild = [this](RecordingBackend& b) { b.onPrepare = [this] { selector->beginGeneration(); }; };
    selector->prewarm(SmoothingBackendChoice::llamaCppHighQuality, second);
    // The generation was current when the build began, so build and prepare do happen. The
    // teardown comes from the check made after preparing.
    EXPECT_EQ(journal.take(),
              (std::vector<std::string>{"build:llamaCppGemma4_26B_A4B#1", "prepare:llamaCppGemma4_26B_A4B#1",
                                        "teardown:llamaCppGemma4_26B_A4B#1"}));
    onBuild = nullptr;
    EXPECT_EQ(selector->resolve(SmoothingBackendChoice::llamaCppHighQuality).backend != nullptr, true);
    // The first backend was #1, so a count of two proves that this resolution built a new one
    // instead of reusing the one torn down.
    EXPECT_EQ(built, 2); // the outdated one was not kept
}

// --- Construction and prompts --------------------------------------------------

TEST_F(BackendSelectorTest, GemmaWithoutHelperFailsEveryCallAndLogsOncePerBuild) {
    // The recording factory would hide the missing helper, so this test needs the selector's own
    // construction.
    makeSelector(false);
    test::LogCapture log;
    const auto backend = selector->make(SmoothingBackendKind::llamaCppGemma4_26B_A4B());
    // A missing helper does not give a null pointer but a backend whose calls fail, so callers
    // meet an ordinary smoothing error.
    ASSERT_NE(dynamic_cast<MissingHelperBackend*>(backend.get()), nullptr);
    EXPECT_EQ(backend->smooth(QStringLiteral("x")).error().errorCase(),
              SmoothingError::Case::backendUnavailable);
    int lines = 0;
    // Adds a bool per captured line, so lines ends up as the number of messages that match. The
    // smooth() call above must not have added another one.
    for (const auto& line : log.lines())
        lines += line.message.contains(QStringLiteral("llama-server helper not found — Slot 3 unavailable"));
    EXPECT_EQ(lines, 1);
}

TEST_F(BackendSelectorTest, BuildersReadTheSettingsAtEveryCall) {
    makeSelector(false);
    // Made before the settings are changed on purpose: a builder that copied them here would give
    // the same prompt twice and fail the last check.
    const auto builders = selector->makePromptBuilders(SmoothingBackendKind::llamaCppQwen34B());
    settings.expertPromptStyleEnabled = true; // the structured prompt carries the tone
    settings.qwen3PromptStyleOverride = SmoothingPromptStyle::structured;
    settings.toneStyle = ToneStyle::original;
    const QString before = builders.base();
    settings.toneStyle = ToneStyle::formal;
    EXPECT_NE(builders.base(), before);
}

TEST_F(BackendSelectorTest, LexiconIsCappedByTheKindEachBuilderServes) {
    makeSelector(false);
    // Each number is padded to three digits and closed by an x, giving Begriff000x to Begriff149x.
    // No term is then part of another, as Begriff1 would be of Begriff10, so the search below
    // counts each one correctly.
    for (int i = 0; i < 150; ++i)
        lexicon.push_back({.term = QStringLiteral("Begriff%1x").arg(i, 3, 10, QLatin1Char('0'))});
    auto termsIn = [](const QString& prompt) {
        int n = 0;
        for (int i = 0; i < 150; ++i)
            n += prompt.contains(QStringLiteral("Begriff%1x").arg(i, 3, 10, QLatin1Char('0')));
        return n;
    };
    settings.smoothingBackendChoice = SmoothingBackendChoice::automatic;
    // Of the 150 terms the local model's prompt takes 100, while the remote prompt below carries
    // all of them.
    EXPECT_EQ(termsIn(selector->makePromptBuilders(SmoothingBackendKind::llamaCppQwen34B()).base()), 100);
    settings.smoothingBackendChoice = SmoothingBackendChoice::remote;
    EXPECT_EQ(termsIn(selector->makePromptBuilders(SmoothingBackendKind::remote("m")).base()), 150);
}

// --- Supervisor ----------------------------------------------------------------

class SmoothingBackendSupervisorTest : public BackendSelectorTest {
protected:
    // The members are declared in the order they depend on each other: appSettings is loaded from
    // defaults, whose file lies in this folder. The supervisor comes last and is destroyed first,
    // while the settings it is attached to still exist.
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> appSettings = AppSettings::loadOrSeed(defaults);
    // Work the supervisor hands over for the background is collected here instead of being run, so
    // a test decides when and in which order it happens.
    std::vector<std::function<void()>> tasks;
    std::shared_ptr<BackendSelector> shared;
    std::unique_ptr<SmoothingBackendSupervisor> supervisor;

    void attach() {
        // Ownership moves to shared and the inherited selector is null from here on. After
        // attach() tests must go through shared.
        shared = std::shared_ptr<BackendSelector>(std::move(selector));
        supervisor = std::make_unique<SmoothingBackendSupervisor>(
            shared, [this](std::function<void()> task) { tasks.push_back(std::move(task)); });
        supervisor->attach(*appSettings);
    }
    // Changes a copy and stores it whole, so the supervisor sees one change in which only the
    // choice differs.
    void choose(SmoothingBackendChoice choice) {
        Layer3Settings l3 = appSettings->layer3();
        l3.smoothingBackendChoice = choice;
        appSettings->setLayer3(l3);
    }
    void runAll() {
        // The list is emptied before the first task runs. A task that queues another one thus does
        // not disturb the loop, and the new one waits for the next runAll().
        for (auto& task : std::exchange(tasks, {}))
            task();
    }
};

TEST_F(SmoothingBackendSupervisorTest, HighQualityInvalidatesThenBootsTheHelper) {
    attach();
    ASSERT_TRUE(tasks.empty()); // the stored choice is not high quality
    shared->resolve(SmoothingBackendChoice::llamaCppDefault);
    // With this cooldown high quality could not give Gemma. The build of #2 below is possible only
    // because the queued task invalidates first and so ends it.
    startCooldown(30);
    journal.take();

    choose(SmoothingBackendChoice::llamaCppHighQuality);
    // Storing the setting may only queue work. Teardown and preparation can take long and would
    // freeze the window if they ran here.
    EXPECT_TRUE(journal.take().empty()); // nothing on the GUI thread
    runAll();
    EXPECT_EQ(journal.take(),
              (std::vector<std::string>{"teardown:llamaCppQwen34B#1", "build:llamaCppGemma4_26B_A4B#2",
                                        "prepare:llamaCppGemma4_26B_A4B#2"}));

    // A remote change stops the helper and does not boot it again.
    Layer3Settings l3 = appSettings->layer3();
    // The choice remains high quality and only a remote field changes, which is enough to release
    // the running backend but no reason to prepare a new one.
    l3.smoothingRemote.model = QStringLiteral("other");
    appSettings->setLayer3(l3);
    runAll();
    EXPECT_EQ(journal.take(), std::vector<std::string>{"teardown:llamaCppGemma4_26B_A4B#2"});
}

TEST_F(SmoothingBackendSupervisorTest, HighQualityThenOffLeavesNoHelperInEveryOrder) {
    attach();
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "off's task first" : "in order");
        choose(SmoothingBackendChoice::llamaCppHighQuality);
        choose(SmoothingBackendChoice::off);
        // Both changes are made before either task runs, so the high-quality one is already
        // outdated when its turn comes, whichever task goes first.
        ASSERT_EQ(tasks.size(), 2u);
        if (reversed)
            std::swap(tasks[0], tasks[1]);
        runAll();
        EXPECT_TRUE(journal.take().empty()) << "nothing built, prepared or left behind";
    }
}

TEST_F(SmoothingBackendSupervisorTest, MemorySwitchRebootsOnlyUnderHighQuality) {
    // Chosen before attach(), unlike in the tests above, so the supervisor finds high quality
    // already stored and queues a prewarm as it is attached.
    choose(SmoothingBackendChoice::llamaCppHighQuality);
    attach();
    runAll(); // the start-up prewarm
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"build:llamaCppGemma4_26B_A4B#1",
                                                        "prepare:llamaCppGemma4_26B_A4B#1"}));

    auto toggleMemory = [this] {
        Layer3Settings l3 = appSettings->layer3();
        l3.prioritizeSmoothingMemory = !l3.prioritizeSmoothingMemory;
        appSettings->setLayer3(l3);
        runAll();
    };
    // Still under high quality: the old backend is released and a new one prepared at once, so the
    // changed switch takes effect without waiting for the next use.
    toggleMemory();
    EXPECT_EQ(journal.take(),
              (std::vector<std::string>{"teardown:llamaCppGemma4_26B_A4B#1", "build:llamaCppGemma4_26B_A4B#2",
                                        "prepare:llamaCppGemma4_26B_A4B#2"}));

    choose(SmoothingBackendChoice::llamaCppDefault);
    runAll();
    journal.take();
    // Resolves Default by hand, because switching to it prepared nothing. The #3 expected below
    // confirms this, as Gemma had used #1 and #2.
    shared->resolve(SmoothingBackendChoice::llamaCppDefault);
    journal.take();
    toggleMemory();
    // Under Default the switch only releases the backend; the next resolution would build it with
    // the new setting.
    EXPECT_EQ(journal.take(), std::vector<std::string>{"teardown:llamaCppQwen34B#3"});
}

// One byte less than 16 times 2^30 is refused, so there is no tolerance for machines that report
// slightly less. The conversion divides by 2^30 and not by 10^9, which would give about 17.18.
TEST(Layer3RequirementsTest, SixteenBinaryGigabytes) {
    EXPECT_TRUE(Layer3Requirements::supportsHighQuality(17'179'869'184ULL));
    EXPECT_FALSE(Layer3Requirements::supportsHighQuality(17'179'869'183ULL));
    EXPECT_DOUBLE_EQ(Layer3Requirements::gigabytes(17'179'869'184ULL), 16.0);
}

TEST(DiskQwenInstallationProbeTest, AnythingAtTheModelPathCounts) {
    test::TempDir dir;
    DiskQwenInstallationProbe probe(dir.path());
    EXPECT_FALSE(probe.isInstalled());
    QDir().mkpath(dir.file(QStringLiteral("qwen3-4b-instruct-2507")));
    // A single byte is enough to count as installed, so the probe looks at whether something is
    // there and not at its size or content.
    dir.write(QStringLiteral("qwen3-4b-instruct-2507/Qwen3-4B-Instruct-2507-Q4_K_M.gguf"), "x");
    EXPECT_TRUE(probe.isInstalled());
}

} // namespace
} // namespace wf
