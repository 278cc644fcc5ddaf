// The smoothing step end to end with scripted backends through the injected
// resolver: skip gate, acceptance, deadline, errors, anchor retry, shadow runs.
#include "FakeBackends.h"
#include "Layer3/LLMSmoother.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace wf {
namespace {

using namespace std::chrono_literals;
using test::ScriptedBackend;
using Choice = SmoothingBackendChoice;

// The dictation as spoken, handed to the smoother as its first argument. Where a run falls back,
// the tests expect kInput in the result, never this text.
const QString kRaw = QStringLiteral("ähm ich habe gestern mit anna über den neuen vertrag gesprochen");
const QString kInput =
    QStringLiteral("Ich habe gestern mit Anna über den neuen Vertrag und die Kosten gesprochen.");
// The same 13 words as kInput with "ich" and "gestern" swapped. It therefore differs enough for a
// diff ratio above zero yet loses no content, so the acceptance checks let it through.
const QString kGood =
    QStringLiteral("Gestern habe ich mit Anna über den neuen Vertrag und die Kosten gesprochen.");

// Wires a smoother to scripted resolutions and records what it was asked.
struct Harness {
    // Read anew at each resolution, so a test can swap the backend between two runs of one
    // smoother.
    std::shared_ptr<ScriptedBackend> backend = ScriptedBackend::answering(kGood);
    SmoothingBackendKind kind = SmoothingBackendKind::llamaCppQwen34B();
    std::optional<BackendResolution::Banner> banner;
    std::function<BackendResolution(std::stop_token)> resolveHook; // replaces the scripted resolution
    std::shared_ptr<ScriptedBackend> anchor;
    SmoothingBackendKind anchorKind = SmoothingBackendKind::appleFM();
    LLMSmoother::RunSettings settings{Choice::llamaCppDefault, 5, true};
    // The counters are atomic because resolution may run on another thread than the test: a hung
    // resolution does not keep smooth() from returning at its deadline.
    std::atomic<int> resolves{0};
    std::atomic<int> anchorResolves{0};
    std::atomic<bool> helperBooting{false};
    std::atomic<int> helperBootingCalls{0};
    // Guards succeeded, which the success hook fills from a different thread than the one that
    // checks it.
    std::mutex mutex;
    std::vector<SmoothingBackendKind> succeeded;
    std::shared_ptr<test::Signal> succeededSignal = std::make_shared<test::Signal>();

    // The callbacks hold a pointer to this harness, so it must stay in place and outlive the
    // smoother it returns. Declare the harness first in a test.
    std::unique_ptr<LLMSmoother> make(std::chrono::milliseconds timeout = 5s) {
        LLMSmoother::Config config;
        config.resolve = [this](Choice, std::stop_token stop) {
            ++resolves;
            if (resolveHook) {
                return resolveHook(stop);
            }
            // A set banner travels with a working backend. The run still goes ahead, but the
            // success hook stays silent.
            return BackendResolution::serving(backend, kind, banner);
        };
        config.resolveAnchor = [this](std::stop_token) {
            ++anchorResolves;
            // Without an anchor the retry finds no backend. The count goes up either way, so a
            // test can tell "not asked" from "asked in vain".
            return anchor ? BackendResolution::serving(anchor, anchorKind) : BackendResolution::none();
        };
        config.onBackendSucceeded = [this](const SmoothingBackendKind& k) {
            std::lock_guard lock(mutex);
            // The entry is stored before the signal is raised, so a test that wakes from the
            // signal finds it in the list.
            succeeded.push_back(k);
            succeededSignal->raise();
        };
        // Returns a copy on each call, which lets a test change the settings between runs without
        // building a new smoother.
        config.settings = [this] { return settings; };
        config.timeout = timeout;
        config.isHelperBooting = [this] { return helperBooting.load(); };
        config.onHelperBooting = [this] { ++helperBootingCalls; };
        return std::make_unique<LLMSmoother>(std::move(config));
    }
};

// Replaces the harness backend with one that answers output. The smoother is a temporary and is
// gone before the caller sees the result; settings and counters in h carry over to the next call.
LLMSmoother::Result smoothWith(Harness& h, const QString& output, const QString& input = kInput) {
    h.backend = ScriptedBackend::answering(output);
    return h.make()->smooth(kRaw, input, Layer2Signals::empty());
}

// ---- skip gate -------------------------------------------------------------

TEST(LLMSmootherSkipGateTest, Decisions) {
    // One fired stage is enough to lift the length gate, but only with adaptive on: the last two
    // cases differ in that flag alone.
    Layer2Signals effective;
    effective.firedStageIDs = {"hallucination"};
    struct Case {
        QString text;
        Choice choice;
        int minTokens;
        bool adaptive;
        Layer2Signals signals;
        std::optional<QString> reason; // absent: the run goes on
        QString decision;
    };
    // The first row is both off and empty, and "disabled" wins, so the choice is checked before
    // the text. "Ich habe das Auto gewaschen" has five words but passes at a minimum of 2 and
    // fails at 3, so only two of them count. A minimum of 0 opens the gate. A spelled-out number
    // such as "dreiundzwanzig" passes below the minimum, while the digit in "Raum 5 bitte" does
    // not help.
    const Case cases[] = {
        {"", Choice::off, 5, true, {}, "disabled", "layer2-disabled"},
        {" \n\t ", Choice::automatic, 5, true, {}, "skipped-empty", "postproc-empty"},
        {"Hallo Welt", Choice::automatic, 5, true, {}, "skipped-length", "layer3-skipped-length"},
        {"Hallo Welt", Choice::automatic, 0, true, {}, std::nullopt, {}},
        {"Ich habe das Auto gewaschen",
         Choice::automatic,
         3,
         true,
         {},
         "skipped-length",
         "layer3-skipped-length"},
        {"Ich habe das Auto gewaschen", Choice::automatic, 2, true, {}, std::nullopt, {}},
        {"Nummer dreiundzwanzig", Choice::automatic, 5, false, {}, std::nullopt, {}},
        {"Raum 5 bitte", Choice::automatic, 5, false, {}, "skipped-length", "layer3-skipped-length"},
        {"Hallo Welt", Choice::automatic, 5, true, effective, std::nullopt, {}},
        {"Hallo Welt", Choice::automatic, 5, false, effective, "skipped-length", "layer3-skipped-length"},
    };
    for (const Case& c : cases) {
        const auto result =
            LLMSmoother::skipBeforeBackend(c.text, c.choice, c.minTokens, c.adaptive, c.signals);
        // Must be an ASSERT: a mismatch ends the test here, before the reason and decision are
        // compared for a case that has none.
        ASSERT_EQ(result.has_value(), c.reason.has_value()) << c.text.toStdString();
        if (result) {
            EXPECT_EQ(result->fallbackReason, c.reason);
            EXPECT_EQ(result->injectDecision, c.decision);
            EXPECT_EQ(result->injectedText, c.text); // untrimmed
            // A skipped run reports no backend, latency, prompt or output, so its record cannot be
            // mistaken for a failed call.
            EXPECT_FALSE(result->attemptedBackend || result->latencyMs || result->finalPrompt ||
                         result->layer3Output);
        }
    }
}

TEST(LLMSmootherSkipGateTest, GateEndsTheRunBeforeAnyBackend) {
    Harness h;
    h.settings.smoothingBackendChoice = Choice::off;
    auto smoother = h.make();
    EXPECT_EQ(smoother->smooth(kRaw, "", Layer2Signals::empty()).fallbackReason, "disabled");
    // The same smoother now meets a two-word text under a minimum of 5. It picks up the new
    // settings, so the reason changes from the choice to the length.
    h.settings = {Choice::automatic, 5, true};
    EXPECT_EQ(smoother->smooth(kRaw, "Hallo Welt", Layer2Signals::empty()).injectDecision,
              "layer3-skipped-length");
    // Even resolving is avoided, not just the call, since resolution can itself be slow.
    EXPECT_EQ(h.resolves.load(), 0);
    EXPECT_EQ(h.backend->calls.load(), 0);
}

// ---- acceptance -----------------------------------------------------------

TEST(LLMSmootherAcceptanceTest, GoodSmoothingIsInserted) {
    Harness h;
    const auto result = smoothWith(h, kGood);
    EXPECT_EQ(result.injectDecision, "layer3");
    EXPECT_EQ(result.fallbackReason, "ok");
    EXPECT_EQ(result.injectedText, kGood);
    EXPECT_EQ(result.layer3Output, kGood);
    EXPECT_EQ(result.usedBackend, h.kind);
    EXPECT_EQ(result.attemptedBackend, h.kind);
    // ASSERT before the dereference below, because the ratio is absent when no text came back.
    ASSERT_TRUE(result.diffRatio);
    EXPECT_GT(*result.diffRatio, 0.0);
    EXPECT_TRUE(result.latencyMs.has_value());

    // An unchanged answer gives a ratio of exactly 0.0, which is a present value and not the same
    // as an absent one.
    EXPECT_EQ(smoothWith(h, kInput).diffRatio, 0.0);
}

TEST(LLMSmootherAcceptanceTest, EachLaneTripsOnItsCaseAndNotOnAGoodSmoothing) {
    struct Case {
        QString input;
        QString bad;
        QString reason;
        QString good;
    };
    const QString lossInput = kInput;
    // Each bad text is built for one lane. The "sanity" answer has 95 characters against 34 in the
    // input. "Wann kommt der Zug." loses nothing but its question mark. The "lossy" text brings in
    // new words such as "ihr", while the "lossy-subset" text uses only words of the input and
    // drops "neuen" and "Kosten". Since one reason is reported per run, a change to the lanes or
    // their order can move a case to another reason.
    const Case cases[] = {
        {"Termin morgen früh mit Frau Weber.",
         "Selbstverständlich helfe ich Ihnen gern dabei, einen passenden Termin mit Frau Weber zu finden.",
         "sanity", "Termin morgen früh mit Frau Weber."},
        {"Bitte schick mir morgen den Bericht über das Projekt.",
         "Das Wetter in Hamburg bleibt heute leider ziemlich grau.", "overlap",
         "Bitte schick mir morgen den Bericht zum Projekt."},
        {"Kommst du morgen zum Essen?", "Ja, du kommst morgen zum Essen.", "answer-slip",
         "Kommst du morgen zum Essen?"},
        {"Wann kommt der Zug?", "Wann kommt der Zug.", "answer-slip-wh", "Wann kommt der Zug?"},
        {lossInput, "Ich habe mit ihr und den anderen gesprochen.", "lossy", kGood},
        {lossInput, "Ich habe gestern mit Anna über den Vertrag gesprochen.", "lossy-subset", kGood},
    };
    for (const Case& c : cases) {
        Harness h;
        h.settings.layer3MinTokens = 0; // short questions are smoothed too
        const auto rejected = smoothWith(h, c.bad, c.input);
        EXPECT_EQ(rejected.fallbackReason, c.reason) << c.bad.toStdString();
        EXPECT_EQ(rejected.injectDecision, "layer2-sanity");
        EXPECT_EQ(rejected.injectedText, c.input);
        EXPECT_EQ(rejected.layer3Output, c.bad);
        // Attempted and used part ways here: the backend did answer, but its text was not
        // inserted. The rejected text and its ratio stay in the result for diagnosis.
        EXPECT_FALSE(rejected.usedBackend.has_value());
        EXPECT_EQ(rejected.attemptedBackend, h.kind);
        EXPECT_TRUE(rejected.diffRatio.has_value());

        // The counterpart on the same input shows that the lane reacts to the text and not to the
        // kind of sentence.
        const auto accepted = smoothWith(h, c.good, c.input);
        EXPECT_EQ(accepted.injectDecision, "layer3") << c.good.toStdString();
        EXPECT_EQ(accepted.injectedText, c.good);
    }
}

TEST(LLMSmootherAcceptanceTest, HardCap) {
    // 100 characters, enough content words to pass the length gate.
    const QString input = QStringLiteral("Bitte notiere den Termin mit Anna am Montag früh im Büro in der "
                                         "Hauptstraße zur Vertragsprüfung.")
                              .leftJustified(100, QLatin1Char('.'));
    // Longer than 2500 characters, so it passes the cap for this input, and the address at its
    // start survives the cut.
    const QString longOutput = QStringLiteral("Siehe https://example.org ") + QString(2500, QLatin1Char('b'));

    const auto [capped, cut] = LLMSmoother::applyOutputHardCap(input, longOutput);
    EXPECT_TRUE(cut);
    // 2000 characters are kept and the space and ellipsis add two. Four times the 100 input
    // characters would be only 400, so short inputs get a floor of 2000.
    EXPECT_EQ(capped.size(), 2002);
    EXPECT_TRUE(capped.endsWith(QStringLiteral(" \u2026")));
    // The cap grows with the input: 600 characters allow 2400.
    EXPECT_FALSE(LLMSmoother::applyOutputHardCap(QString(600, 'a'), QString(2400, 'b')).second);
    // One character above the limit is enough to cut; exactly 2400 is left alone.
    EXPECT_TRUE(LLMSmoother::applyOutputHardCap(QString(600, 'a'), QString(2401, 'b')).second);

    // A web address exempts the capped text from the lanes.
    Harness h;
    const auto truncated = smoothWith(h, longOutput, input);
    EXPECT_EQ(truncated.fallbackReason, "truncated");
    EXPECT_EQ(truncated.injectDecision, "layer3-truncated");
    // The run caps against the same input as the direct call above, so both give the same text,
    // marker included.
    EXPECT_EQ(truncated.injectedText, capped);
    EXPECT_EQ(truncated.usedBackend, h.kind);

    // Without one the growth lane sees the capped length and rejects it.
    const auto rejected = smoothWith(h, QString(2500, QLatin1Char('b')), input);
    EXPECT_EQ(rejected.fallbackReason, "sanity");
    EXPECT_EQ(rejected.injectDecision, "layer2-sanity");
    ASSERT_TRUE(rejected.layer3Output);
    // The result keeps the capped text, not the 2500 characters the backend sent.
    EXPECT_EQ(rejected.layer3Output->size(), 2002);
}

TEST(LLMSmootherAcceptanceTest, NumberDictationExemptsCompressedNumbers) {
    Harness h;
    // The answer keeps one of eight words, which would look like heavy loss if the spoken digits
    // were not recognised in "12345".
    const auto result = smoothWith(h, "Zimmer 12345", "Zimmer eins zwei drei vier fünf bitte notieren");
    EXPECT_EQ(result.injectDecision, "layer3");
}

TEST(LLMSmootherAcceptanceTest, SuccessHookFiresWithoutBannerEvenForRejectedText) {
    Harness h;
    smoothWith(h, "Das Wetter in Hamburg bleibt heute leider ziemlich grau und nass.");
    // The hook runs on a queue of its own and may come after smooth() has returned, so the test
    // waits before it looks.
    ASSERT_TRUE(h.succeededSignal->waitFor(5s));
    {
        std::lock_guard lock(h.mutex);
        ASSERT_EQ(h.succeeded.size(), 1u);
        EXPECT_EQ(h.succeeded.front(), h.kind);
    }

    Harness withBanner;
    withBanner.banner = BackendResolution::Banner::appleFMUnavailable();
    auto smoother = withBanner.make();
    EXPECT_EQ(smoother->smooth(kRaw, kInput, Layer2Signals::empty()).injectDecision, "layer3");
    // An absent call cannot be waited for. Without this step the list could be empty just because
    // the hook had not run yet.
    smoother.reset(); // drains the hook queue
    EXPECT_TRUE(withBanner.succeeded.empty());
}

// ---- resolution, prompt and call ------------------------------------------

TEST(LLMSmootherStepTest, NoBackendResolved) {
    Harness h;
    h.resolveHook = [](std::stop_token) {
        return BackendResolution::none(BackendResolution::Banner::fmUnavailableAndQwenMissing());
    };
    const auto result = h.make()->smooth(kRaw, kInput, Layer2Signals::empty());
    EXPECT_EQ(result.fallbackReason, "backend-unavailable");
    EXPECT_EQ(result.injectDecision, "layer2-unavailable");
    // With nothing to call there is no attempted backend and no latency, unlike a timeout during
    // resolution, which does report the time spent.
    EXPECT_FALSE(result.attemptedBackend || result.latencyMs || result.finalPrompt);
}

TEST(LLMSmootherStepTest, AdaptiveSignalsBecomeThePromptOverride) {
    Harness h;
    // The second argument is the prompt this backend hands out. The smoother has to pass it back
    // as the override and put it in the result.
    h.backend = std::make_shared<ScriptedBackend>([](const QString&, std::stop_token) { return kGood; },
                                                  QStringLiteral("Systemprompt"));
    Layer2Signals signals;
    signals.firedStageIDs = {"repetition"};
    signals.rawText = kRaw;

    const auto result = h.make()->smooth(kRaw, kInput, signals);
    EXPECT_EQ(h.backend->lastSignals(), signals);
    EXPECT_EQ(h.backend->lastOverride(), "Systemprompt");
    EXPECT_EQ(result.finalPrompt, "Systemprompt");

    // The signals still name a fired stage; the setting alone keeps them from the backend.
    h.settings.layer3AdaptiveEnabled = false;
    h.make()->smooth(kRaw, kInput, signals);
    EXPECT_FALSE(h.backend->lastSignals().has_value());
}

TEST(LLMSmootherStepTest, SlowBackendTimesOutWithinBudgetAndItsLateTextIsDropped) {
    Harness h;
    // Holds the call until it is released or asked to stop, so the deadline is what ends this run.
    test::HangingScript hang;
    h.backend = std::make_shared<ScriptedBackend>(hang.script("späte Antwort"));
    auto smoother = h.make(300ms);

    const auto begin = std::chrono::steady_clock::now();
    const auto result = smoother->smooth(kRaw, kInput, Layer2Signals::empty());
    const auto waited = std::chrono::steady_clock::now() - begin;

    // The two extra seconds are slack for a busy machine. The point is that smooth() does not wait
    // for the backend to finish.
    EXPECT_LT(waited, 300ms + 2s);
    EXPECT_EQ(result.fallbackReason, "timeout");
    EXPECT_EQ(result.injectDecision, "layer2-timeout");
    EXPECT_EQ(result.injectedText, kInput);
    EXPECT_FALSE(result.layer3Output.has_value());
    // Resolution was done before the deadline, so the backend is known, in contrast to a
    // resolution that hangs.
    EXPECT_EQ(result.attemptedBackend, h.kind);
    ASSERT_TRUE(result.latencyMs);
    EXPECT_LE(*result.latencyMs, 300 + 2000);
    // The backend was asked to stop and its answer went nowhere.
    EXPECT_TRUE(hang.stopped->waitFor(5s));
    // The budget is spent, so a timeout does not lead to the anchor.
    EXPECT_EQ(h.anchorResolves.load(), 0);
}

TEST(LLMSmootherStepTest, HungResolutionSpendsTheBudget) {
    Harness h;
    // Shared with the hook, which may still be running when smooth() gives up at the deadline.
    auto released = std::make_shared<test::Signal>();
    h.resolveHook = [released](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate stays false, so only the stop request ends this wait. If the smoother did
        // not pass its stop on to the resolver, the signal below would never be raised.
        cv.wait(lock, stop, [] { return false; });
        released->raise();
        return BackendResolution::none();
    };
    const auto result = h.make(200ms)->smooth(kRaw, kInput, Layer2Signals::empty());
    EXPECT_EQ(result.fallbackReason, "timeout");
    EXPECT_EQ(result.injectDecision, "layer2-timeout");
    EXPECT_FALSE(result.attemptedBackend.has_value());
    ASSERT_TRUE(result.latencyMs);
    // The time is reported although no backend was reached. The bound sits 50 ms under the budget
    // to allow for timer and rounding differences.
    EXPECT_GE(*result.latencyMs, 150);
    EXPECT_TRUE(released->waitFor(5s));
}

TEST(LLMSmootherStepTest, ErrorsBecomeLayer2Results) {
    struct Case {
        std::function<std::expected<QString, SmoothingError>()> answer;
        QString reason;
        QString decision;
    };
    // A timeout reported by the backend reads the same as the smoother's own deadline. The last
    // case throws instead of returning an error, and the smoother must turn that into a result
    // too; its lambda spells out the return type because it has no return statement.
    const Case cases[] = {
        {[] { return std::unexpected(SmoothingError::timeout(2000)); }, "timeout", "layer2-timeout"},
        {[] { return std::unexpected(SmoothingError::safetyBlocked()); }, "backend-error", "layer2-error"},
        {[] { return std::unexpected(SmoothingError::contextOverflow()); }, "backend-error", "layer2-error"},
        {[]() -> std::expected<QString, SmoothingError> { throw std::runtime_error("boom"); },
         "backend-error", "layer2-error"},
    };
    for (const Case& c : cases) {
        Harness h;
        h.backend = std::make_shared<ScriptedBackend>(
            [answer = c.answer](const QString&, std::stop_token) { return answer(); }, QStringLiteral("P"));
        const auto result = h.make()->smooth(kRaw, kInput, Layer2Signals::empty());
        EXPECT_EQ(result.fallbackReason, c.reason);
        EXPECT_EQ(result.injectDecision, c.decision);
        EXPECT_EQ(result.injectedText, kInput);
        EXPECT_EQ(result.attemptedBackend, h.kind);
        // The prompt was built before the call failed, so it is still reported.
        EXPECT_EQ(result.finalPrompt, "P");
        EXPECT_FALSE(result.layer3Output || result.usedBackend || result.diffRatio);
        EXPECT_EQ(h.anchorResolves.load(), 0); // none of these is worth a retry
    }
}

TEST(LLMSmootherStepTest, CancelledCallerGetsTheLayer2Text) {
    Harness h;
    test::HangingScript hang;
    h.backend = std::make_shared<ScriptedBackend>(hang.script());
    // Far longer than the test needs, so the caller's stop and not the deadline ends the run.
    auto smoother = h.make(30s);
    std::stop_source caller;
    std::jthread canceller([&] {
        // Waits until the backend is inside its call; an earlier stop would test a different path.
        ASSERT_TRUE(hang.started->waitFor(5s));
        caller.request_stop();
    });
    const auto result = smoother->smooth(kRaw, kInput, Layer2Signals::empty(), caller.get_token());
    // A stop by the caller is told apart from a timeout.
    EXPECT_EQ(result.fallbackReason, "backend-error");
    EXPECT_EQ(result.injectedText, kInput);
    EXPECT_TRUE(hang.stopped->waitFor(5s));
}

// ---- helper boot and anchor retry -----------------------------------------

TEST(LLMSmootherRetryTest, HelperBootRace) {
    for (const auto& error :
         {SmoothingError::helperBooting(), SmoothingError::backendUnavailable("helper down")}) {
        Harness h;
        // This flag decides the outcome. The same unavailable error with the flag down goes to the
        // anchor, as the next test shows.
        h.helperBooting = true;
        h.backend = ScriptedBackend::failing(error);
        h.anchor = ScriptedBackend::answering(kGood);
        const auto result = h.make()->smooth(kRaw, kInput, Layer2Signals::empty());
        EXPECT_EQ(result.fallbackReason, "helper-booting");
        EXPECT_EQ(result.injectDecision, "layer2-error");
        EXPECT_EQ(h.helperBootingCalls.load(), 1);
        // The anchor would have answered, but a helper that is still starting is not treated as a
        // crash.
        EXPECT_EQ(h.anchorResolves.load(), 0);
    }
}

TEST(LLMSmootherRetryTest, UnavailableLlamaBackendRetriesOnceViaAnchor) {
    Harness h;
    h.backend = ScriptedBackend::failing(SmoothingError::backendUnavailable("helper crashed"));
    h.anchor = ScriptedBackend::answering(kGood);
    const auto result = h.make()->smooth(kRaw, kInput, Layer2Signals::empty());
    EXPECT_EQ(h.anchorResolves.load(), 1);
    EXPECT_EQ(h.anchor->calls.load(), 1);
    // The suffix names the backend that stepped in, and usedBackend follows it. The decision is a
    // plain "layer3", so only the reason reveals the retry.
    EXPECT_EQ(result.fallbackReason, "crash-fallback:appleFM");
    EXPECT_EQ(result.injectDecision, "layer3");
    EXPECT_EQ(result.usedBackend, SmoothingBackendKind::appleFM());
    EXPECT_EQ(result.injectedText, kGood);
}

TEST(LLMSmootherRetryTest, RejectedAnchorAnswerStillCountsAsCrashFallback) {
    Harness h;
    h.backend = ScriptedBackend::failing(SmoothingError::modelNotReady());
    h.anchor =
        ScriptedBackend::answering("Das Wetter in Hamburg bleibt heute leider ziemlich grau und nass.");
    const auto result = h.make()->smooth(kRaw, kInput, Layer2Signals::empty());
    // The suffix is now the word "anchor" instead of a backend name, and it takes the place of the
    // lane's own reason. The rejection shows in the decision only.
    EXPECT_EQ(result.fallbackReason, "crash-fallback:anchor");
    EXPECT_EQ(result.injectDecision, "layer2-sanity");
    EXPECT_EQ(result.injectedText, kInput);
}

TEST(LLMSmootherRetryTest, FailingAnchorGivesBackendErrorWithoutASecondRetry) {
    Harness h;
    h.backend = ScriptedBackend::failing(SmoothingError::backendUnavailable("first"));
    // The anchor fails with the very error that set off the first retry, so a retry that looped
    // would show up in the counts.
    h.anchor = ScriptedBackend::failing(SmoothingError::backendUnavailable("anchor too"));
    const auto result = h.make()->smooth(kRaw, kInput, Layer2Signals::empty());
    EXPECT_EQ(result.fallbackReason, "backend-error");
    EXPECT_EQ(result.injectDecision, "layer2-error");
    // The result blames the backend tried first, not the anchor.
    EXPECT_EQ(result.attemptedBackend, h.kind);
    EXPECT_EQ(h.anchorResolves.load(), 1);
    EXPECT_EQ(h.anchor->calls.load(), 1);
}

TEST(LLMSmootherRetryTest, NoRetryForAppleChoices) {
    for (Choice choice : {Choice::automatic, Choice::appleFM}) {
        Harness h;
        h.settings.smoothingBackendChoice = choice;
        h.kind = SmoothingBackendKind::appleFM();
        // The same error does lead to the anchor under the llama choice, so it is the Apple setup
        // that rules the retry out here.
        h.backend = ScriptedBackend::failing(SmoothingError::modelNotReady());
        h.anchor = ScriptedBackend::answering(kGood);
        const auto result = h.make()->smooth(kRaw, kInput, Layer2Signals::empty());
        EXPECT_EQ(result.fallbackReason, "backend-error");
        EXPECT_EQ(h.anchorResolves.load(), 0);
    }
}

// ---- shadow runs ----------------------------------------------------------

TEST(LLMSmootherShadowTest, OneShadowRunAtATime) {
    Harness h;
    test::HangingScript hang;
    h.backend = std::make_shared<ScriptedBackend>(hang.script(kGood));
    // A long deadline keeps the first shadow run in flight until the test releases it.
    auto smoother = h.make(30s);

    auto first = std::async(std::launch::async, [&] { return smoother->smoothShadow(kRaw, kInput); });
    // Once started is raised the first run has its backend, so replacing h.backend further down
    // does not affect it.
    ASSERT_TRUE(hang.started->waitFor(5s));

    // A second shadow run is refused with an empty optional. It neither waits nor queues.
    EXPECT_FALSE(smoother->smoothShadow(kRaw, kInput).has_value());

    // A regular dictation is not held up by the shadow run in flight.
    Harness other;
    h.backend = ScriptedBackend::answering(kGood);
    EXPECT_EQ(smoother->smooth(kRaw, kInput, Layer2Signals::empty()).injectDecision, "layer3");

    hang.release->raise();
    const auto firstResult = first.get();
    ASSERT_TRUE(firstResult.has_value());
    EXPECT_EQ(firstResult->injectDecision, "layer3");

    // The slot is free again once the first run has ended.
    EXPECT_TRUE(smoother->smoothShadow(kRaw, kInput).has_value());
}

TEST(LLMSmootherShadowTest, BypassesLengthGateUsesNoSignalsAndNeverRetries) {
    Harness h;
    h.settings.layer3MinTokens = 5;
    auto smoother = h.make();
    // Two words under a minimum of 5 would be skipped in a regular run.
    const auto shortText = smoother->smoothShadow("hallo welt", "Hallo Welt.");
    ASSERT_TRUE(shortText);
    EXPECT_EQ(h.backend->calls.load(), 1);
    EXPECT_FALSE(h.backend->lastSignals().has_value());

    h.settings.smoothingBackendChoice = Choice::off;
    // Switching smoothing off still applies to shadow runs. It gives a result with a reason,
    // whereas an empty optional means another shadow run was busy.
    EXPECT_EQ(smoother->smoothShadow(kRaw, kInput)->fallbackReason, "disabled");

    h.settings.smoothingBackendChoice = Choice::llamaCppDefault;
    h.backend = ScriptedBackend::failing(SmoothingError::backendUnavailable("down"));
    h.anchor = ScriptedBackend::answering(kGood);
    EXPECT_EQ(smoother->smoothShadow(kRaw, kInput)->fallbackReason, "backend-error");
    // A regular run with this choice and error would have asked the anchor.
    EXPECT_EQ(h.anchorResolves.load(), 0);
}

} // namespace
} // namespace wf
