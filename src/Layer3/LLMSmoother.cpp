/*
 * Takes one text through a smoothing backend under a single deadline and falls back to the Layer-2
 * text when a stage does not deliver. The public entry points fix the deadline and enter
 * smoothCore, which passes the skip gate, resolves a backend, prepares the prompt and hands over
 * to callBackend. A successful answer goes on to acceptOrReject, a timeout ends the run, and
 * another failure goes to handleBackendError, which may enter smoothCore once more through the
 * anchor backend. The three blocking stages run as raceDeadline operations that can outlast the
 * run, so their lambdas own or share what they capture.
 */
#include "Layer3/LLMSmoother.h"

#include "Foundation/Deadline.h"
#include "Layer3/AnswerSlipSanityLane.h"
#include "Layer3/ContentTokenLossSanityLane.h"
#include "Layer3/GrowthSanityLane.h"
#include "Layer3/InterrogativePreservationSanityLane.h"
#include "Layer3/Layer3Log.h"
#include "Layer3/SanityLaneSupport.h"
#include "Layer3/SmoothingFallbackReason.h"
#include "Layer3/SubsetTruncationSanityLane.h"
#include "Layer3/TokenOverlapSanityLane.h"
#include "Logging/AppLog.h"
#include "Platform/FreeCpus.h"
#include "Text/Graphemes.h"

#include <cstdlib>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>

namespace wf {

// Stop tokens are taken by value and moved on, as std::jthread hands them;
// clang-tidy 14 cannot read GCC 12's std::expected and takes those for copies.
// NOLINTBEGIN(performance-unnecessary-value-param)

using namespace Layer3Log;

// A failed call: the backend's own error when it reported one, and the error
// as the log shows it (also for exceptions and cancellation).
struct LLMSmoother::BackendFailure {
    // Empty when the call was cancelled or threw. handleBackendError then neither treats the
    // failure as a helper boot nor retries it, since both decisions need the backend's own error
    // case.
    std::optional<SmoothingError> smoothing;
    LogError logged;
};

// How one backend call ended, as smoothCore switches on it: `output` is filled on success alone,
// `failure` on failure alone, and `figures` on success or, as far as the backend had reported
// them, on timeout.
struct LLMSmoother::CallOutcome {
    enum class Kind { success, failure, timeout };
    Kind kind = Kind::timeout;
    QString output;
    std::optional<SmoothingGenerationFigures> figures;
    BackendFailure failure;
};

namespace {

// Whole milliseconds, truncated rather than rounded: 12.9 ms gives 12.
constexpr std::int64_t elapsedMs(LLMSmoother::Clock::time_point since, LLMSmoother::Clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

double elapsedMsExact(LLMSmoother::Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(LLMSmoother::Clock::now() - since).count();
}

// Asked anew before each stage, which is how the stages share one budget: with 8000 ms, a
// resolution of 1500 ms and a prompt of 500 ms leave about 6000 ms for the call. Negative once the
// deadline has passed.
LLMSmoother::Clock::duration timeLeft(LLMSmoother::Clock::time_point deadline) {
    return deadline - LLMSmoother::Clock::now();
}

// One stable name per backend type: its dynamic type without the namespace.
QString backendTypeName(const SmoothingBackend& backend) {
    const char* mangled = typeid(backend).name();
    int status = 0;
    // With a null buffer the function allocates the name with malloc, so it must be released with
    // free, not delete. On failure the mangled name is logged instead, and free on the null
    // pointer does nothing.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled != nullptr ? demangled : mangled);
    std::free(demangled);
    if (name.startsWith(QLatin1String("wf::"))) {
        // Drops the four characters of a leading "wf::" and leaves later occurrences, such as
        // those in template arguments, in place.
        name.remove(0, 4);
    }
    return name;
}

// Turns a race that ended without a backend answer into a log entry. Cancellation is tested first.
// A stored exception has to be rethrown to reach its concrete type; one not derived from
// std::exception drops out of the empty handler to the generic text. callBackend handles an
// expired deadline before it gets here.
LogError describeRaceFailure(const DeadlineError& error) {
    if (error.failure == DeadlineFailure::cancelled) {
        return {QStringLiteral("CancellationError"), QStringLiteral("The dictation was cancelled.")};
    }
    if (error.exception) {
        try {
            std::rethrow_exception(error.exception);
        } catch (const std::exception& e) {
            return AppLog::describe(e);
        } catch (...) {
        }
    }
    return {QStringLiteral("UnknownError"), QStringLiteral("unknown error")};
}

LogError describe(const SmoothingError& error) {
    return {SmoothingError::typeName(), error.errorDescription()};
}

} // namespace

LLMSmoother::LLMSmoother(Config config)
    : config_(std::move(config)) {
    // The limits are read from `config_`, because the parameter `config` has already been moved
    // from at this point.
    sanityLanes_.push_back(std::make_unique<GrowthSanityLane>(
        config_.sanityGrowthFactor, config_.sanityShrinkFactor, config_.sanityAbsoluteSlack));
    sanityLanes_.push_back(
        std::make_unique<TokenOverlapSanityLane>(config_.sanityMinOverlap, config_.sanityOverlapMinTokens));
    sanityLanes_.push_back(std::make_unique<AnswerSlipSanityLane>());
    sanityLanes_.push_back(std::make_unique<InterrogativePreservationSanityLane>());
    sanityLanes_.push_back(std::make_unique<ContentTokenLossSanityLane>(3));
    sanityLanes_.push_back(std::make_unique<SubsetTruncationSanityLane>(3));
}

LLMSmoother::~LLMSmoother() = default;

// Writes the single summary line of a run; `prefix` sets shadow runs apart. A length or latency of
// -1 means the result has no such value, so outLen=-1 marks a run without Layer-3 output, unlike
// outLen=0 for an empty one. Lengths count graphemes, not UTF-16 units, and the text itself is not
// written.
void LLMSmoother::logDecision(const char* prefix, const Result& result, const QString& processed) {
    postLine(AppLog::Category::injectDecision, AppLog::Level::info,
             fmt::format("{}decision={} backend={} inLen={} outLen={} lat={}ms reason={}", prefix,
                         utf8(result.injectDecision), tagOrNil(result.attemptedBackend),
                         Graphemes::count(processed),
                         result.layer3Output ? Graphemes::count(*result.layer3Output) : qsizetype{-1},
                         result.latencyMs.value_or(-1),
                         result.fallbackReason ? utf8(*result.fallbackReason) : "nil"));
}

LLMSmoother::Result LLMSmoother::smooth(const QString& raw, const QString& processed,
                                        const Layer2Signals& signals, std::stop_token stop) {
    return smooth(raw, processed, signals, configuredSettings(), std::move(stop));
}

LLMSmoother::Result LLMSmoother::smooth(const QString& raw, const QString& processed,
                                        const Layer2Signals& signals, const RunSettings& settings,
                                        std::stop_token stop) {
    // The one deadline of the run, handed down as a time point, so a later stage or the retry
    // cannot start a fresh budget. The settings were read before it, so reading them costs none of
    // it.
    const auto deadline = Clock::now() + config_.timeout;
    Result result = smoothCore(raw, processed, deadline, false, false, signals, false, settings, stop);
    logDecision("", result, processed);
    return result;
}

LLMSmoother::RunSettings LLMSmoother::configuredSettings() const {
    // Without a settings hook the defaults of RunSettings apply: automatic backend choice, at
    // least 5 tokens, adaptive on.
    return config_.settings ? config_.settings() : RunSettings{};
}

std::optional<LLMSmoother::Result> LLMSmoother::smoothShadow(const QString& raw, const QString& processed,
                                                             std::stop_token stop) {
    return smoothShadow(raw, processed, configuredSettings(), std::move(stop));
}

std::optional<LLMSmoother::Result> LLMSmoother::smoothShadow(const QString& raw, const QString& processed,
                                                             const RunSettings& settings,
                                                             std::stop_token stop) {
    bool expected = false;
    // Test and set in one atomic step: of two threads arriving together, one gets the flag and the
    // other returns without a result.
    if (!shadowInFlight_.compare_exchange_strong(expected, true)) {
        postLine(AppLog::Category::postprocess, AppLog::Level::info, "layer3 shadow skipped: in-flight=true");
        return std::nullopt;
    }
    // Clears the flag on every way out, exceptions included. It must stay below the early return
    // above: a dropped run that cleared the flag would let a third run in beside the one still
    // working.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{shadowInFlight_};
    const auto deadline = Clock::now() + config_.timeout;
    // The two `true` arguments lift the length gate and mark the run as shadow. Empty signals and
    // the shadow mark both keep adaptive hints out of the prompt, and the mark also rules out the
    // anchor retry.
    Result result =
        smoothCore(raw, processed, deadline, true, true, Layer2Signals::empty(), false, settings, stop);
    logDecision("shadow ", result, processed);
    return result;
}

// The checks run from final to negotiable: choice off and blank text end the run whatever the
// other settings say, and only then does length count. With a minimum of 5, a text of 5 content
// tokens goes on; one of 3 is skipped unless it looks like dictated number words or adaptive
// smoothing is on with effective signals.
std::optional<LLMSmoother::Result> LLMSmoother::skipBeforeBackend(const QString& processed,
                                                                  SmoothingBackendChoice choice,
                                                                  int minTokens, bool adaptiveEnabled,
                                                                  const Layer2Signals& layer2Signals) {
    if (choice == SmoothingBackendChoice::off) {
        return Result::layer2(processed, rawValue(SmoothingFallbackReason::disabled),
                              InjectDecision::layer2Disabled);
    }
    // Tested before the length gate is, so a blank text stops a shadow run too, although that run
    // has no minimum length.
    if (SanityLaneSupport::trimmed(processed, SanityLaneSupport::isWhitespaceOrNewline).isEmpty()) {
        postLine(AppLog::Category::postprocess, AppLog::Level::info,
                 fmt::format("layer3 skipped-empty processed={} chars", Graphemes::count(processed)));
        return Result::layer2(processed, rawValue(SmoothingFallbackReason::skippedEmpty),
                              InjectDecision::postprocEmpty);
    }
    // A minimum of 0, as smoothCore passes when it bypasses the gate, or a negative one switches
    // the length check off before tokens are counted.
    if (minTokens < 1) {
        return std::nullopt;
    }
    const qsizetype tokens = SanityLaneSupport::contentTokenCount(processed);
    if (tokens >= minTokens) {
        return std::nullopt;
    }
    // Independent of the adaptive setting: short number dictations reach the backend even with
    // adaptive smoothing turned off.
    if (SanityLaneSupport::looksLikeNumberWordDictation(processed)) {
        postLine(AppLog::Category::postprocess, AppLog::Level::info,
                 fmt::format("layer3 length-bypass-number tokens={} min={}", tokens, minTokens));
        return std::nullopt;
    }
    if (adaptiveEnabled && layer2Signals.isEffective()) {
        postLine(AppLog::Category::postprocess, AppLog::Level::info,
                 fmt::format("layer3 length-bypass-adaptive tokens={} min={}", tokens, minTokens));
        return std::nullopt;
    }
    postLine(AppLog::Category::postprocess, AppLog::Level::info,
             fmt::format("layer3 skipped-length tokens={} min={}", tokens, minTokens));
    return Result::layer2(processed, rawValue(SmoothingFallbackReason::skippedLength),
                          InjectDecision::layer3SkippedLength);
}

LLMSmoother::Result LLMSmoother::smoothCore(const QString& raw, const QString& processed,
                                            Clock::time_point deadline, bool bypassLengthGate, bool shadow,
                                            const Layer2Signals& signals, bool crashRetry,
                                            const RunSettings& settings, const std::stop_token& stop) {
    const int minTokens = bypassLengthGate ? 0 : settings.layer3MinTokens;
    // The anchor retry passes this gate again with the same text and settings, so it is let
    // through as the first pass was.
    if (auto skipped = skipBeforeBackend(processed, settings.smoothingBackendChoice, minTokens,
                                         settings.layer3AdaptiveEnabled, signals)) {
        return *skipped;
    }

    const auto start = Clock::now();
    std::expected<BackendResolution, DeadlineError> resolved;
    if (crashRetry) {
        // The hook is copied into the lambda because the operation may still be running after this
        // run has returned. A reference or `this` would tie that thread to the smoother's
        // lifetime. The same holds for the other branch.
        resolved = raceDeadline(
            timeLeft(deadline),
            [fn = config_.resolveAnchor](std::stop_token st) {
                return fn ? fn(std::move(st)) : BackendResolution::none();
            },
            stop);
    } else {
        resolved = raceDeadline(
            timeLeft(deadline),
            [fn = config_.resolve, choice = settings.smoothingBackendChoice](std::stop_token st) {
                return fn ? fn(choice, std::move(st)) : BackendResolution::none();
            },
            stop);
    }
    // Reached by each way the race can fail, cancellation and exceptions included. No backend kind
    // is known yet, so the result names none.
    if (!resolved) {
        return budgetExpired(processed, std::nullopt, start);
    }
    const BackendResolution resolution = std::move(*resolved);
    // Both are required: the backend is dereferenced below, and the kind labels the log lines and
    // the result. An unset resolver hook also ends here, since it yields
    // BackendResolution::none().
    if (!resolution.backend || !resolution.actualKind) {
        return Result::layer2(processed, rawValue(SmoothingFallbackReason::backendUnavailable),
                              InjectDecision::layer2Unavailable);
    }

    // Left empty unless the signals carry something, so the backend can tell "no adaptive hints"
    // from hints. The anchor retry receives the same signals as the first attempt.
    std::optional<Layer2Signals> adaptive;
    if (settings.layer3AdaptiveEnabled && !shadow && signals.isEffective()) {
        adaptive = signals;
    }
    // Raced as well, so a slow prompt preparation cannot hold the dictation beyond its deadline.
    // The shared backend pointer in the capture keeps the backend alive for a late finish.
    auto prompted = raceDeadline(
        timeLeft(deadline),
        [backend = resolution.backend, adaptive](std::stop_token) {
            return backend->previewSystemPrompt(adaptive);
        },
        stop);
    if (!prompted) {
        return budgetExpired(processed, resolution.actualKind, start);
    }
    const std::optional<QString> prompt = std::move(*prompted);

    // Latency starts here and covers the backend call alone, not resolution or prompt. Only
    // budgetExpired counts from the earlier `start`, as no call was made in that case.
    const auto callStart = Clock::now();
    CallOutcome outcome = callBackend(resolution.backend, processed, prompt, deadline, stop);
    const double latencyMs = elapsedMsExact(callStart);

    const BackendCall call{resolution.actualKind, resolution.fallbackBanner.has_value(), raw, processed};
    switch (outcome.kind) {
    case CallOutcome::Kind::success: {
        Result accepted = acceptOrReject(outcome.output, call, prompt, latencyMs);
        // Set after the verdict, so the figures are on the result whatever acceptOrReject decided
        // about the text.
        accepted.generationFigures = outcome.figures;
        return accepted;
    }
    // Returns directly, so a timeout never reaches the anchor retry below.
    case CallOutcome::Kind::timeout: {
        postLine(AppLog::Category::postprocess, AppLog::Level::error,
                 fmt::format("layer3 timeout kind={} after={}ms", tagOrNil(call.kind), wholeMs(latencyMs)));
        Result cut = Result::layer2(processed, rawValue(SmoothingFallbackReason::timeout),
                                    InjectDecision::layer2Timeout, call.kind, wholeMs(latencyMs), prompt);
        // What the cut answer reached, for the entry's forensics.
        cut.generationFigures = outcome.figures;
        return cut;
    }
    case CallOutcome::Kind::failure:
        break;
    }

    // An empty function means "no retry". It is filled only on a first, non-shadow attempt with an
    // explicit choice other than appleFM and an anchor resolver at hand. The retry passes
    // crashRetry as true, which leaves its own function empty and so limits the recursion to one
    // level.
    std::function<Result()> retry;
    const SmoothingBackendChoice choice = settings.smoothingBackendChoice;
    if (!crashRetry && !shadow && choice != SmoothingBackendChoice::appleFM &&
        choice != SmoothingBackendChoice::automatic && config_.resolveAnchor) {
        // Takes the original deadline along: if the first attempt used 5 of 8 seconds, the anchor
        // gets the remaining 3 for resolution, prompt and call together.
        retry = [this, raw, processed, deadline, bypassLengthGate, signals, settings, stop] {
            return smoothCore(raw, processed, deadline, bypassLengthGate, false, signals, true, settings,
                              stop);
        };
    }
    return handleBackendError(outcome.failure, call, prompt, latencyMs, retry);
}

// Ends a run that stopped before the backend call. `kind` is empty if resolution itself did not
// finish and set if only the prompt was outstanding, which tells the two apart in the log.
LLMSmoother::Result LLMSmoother::budgetExpired(const QString& processed,
                                               const std::optional<SmoothingBackendKind>& kind,
                                               Clock::time_point since) const {
    const std::int64_t elapsed = elapsedMs(since, Clock::now());
    postLine(
        AppLog::Category::postprocess, AppLog::Level::error,
        fmt::format("layer3 budget expired before backend call kind={} after={}ms", tagOrNil(kind), elapsed));
    return Result::layer2(processed, rawValue(SmoothingFallbackReason::timeout),
                          InjectDecision::layer2Timeout, kind, elapsed);
}

LLMSmoother::CallOutcome LLMSmoother::callBackend(const std::shared_ptr<SmoothingBackend>& backend,
                                                  const QString& input, const std::optional<QString>& prompt,
                                                  Clock::time_point deadline,
                                                  const std::stop_token& stop) const {
    const auto start = Clock::now();
    const QString typeName = backendTypeName(*backend);
    const LogMeta beginMeta{
        {QStringLiteral("backend"), typeName},
        {QStringLiteral("inputChars"), QString::number(Graphemes::count(input))},
        {QStringLiteral("hasPrompt"),
         prompt && !prompt->isEmpty() ? QStringLiteral("true") : QStringLiteral("false")},
    };
    AppLog::emit(AppLog::Category::postprocess, AppLog::Level::info, QStringLiteral("smoothing begin"),
                 QStringLiteral("smoothing.begin"), beginMeta);

    // The figures the answer reached, kept as it goes: a call the deadline
    // cuts is left running, and what it reached by then goes to the record.
    struct Reached {
        std::mutex mutex;
        std::optional<SmoothingGenerationFigures> figures;
    };
    // Shared with the progress callback, which may still write after this method has returned; a
    // local object would be gone by then.
    const auto reached = std::make_shared<Reached>();
    CallOutcome outcome;
    auto answered = raceDeadline(
        timeLeft(deadline),
        [backend, input, prompt, reached, look = FreeCpus::Scope::current()](std::stop_token st) {
            // The look the dictation began, for the in-process model's threads.
            const FreeCpus::Scope scope(look);
            return backend->smoothWithFigures(input, prompt, std::move(st),
                                              [reached](const SmoothingGenerationFigures& figures) {
                                                  std::lock_guard lock(reached->mutex);
                                                  reached->figures = figures;
                                              });
        },
        stop);
    const std::int64_t duration = elapsedMs(start, Clock::now());
    const LogMeta meta{{QStringLiteral("backend"), typeName}};
    // Common ending for both kinds of timeout: the backend's own error, logged with its
    // description, and the expired deadline, logged without one.
    const auto timedOut = [&](std::optional<LogError> error) {
        LogMeta timeoutMeta = meta;
        {
            // The backend may be reporting progress at this very moment, so the copy is taken
            // under the lock the callback uses.
            std::lock_guard lock(reached->mutex);
            outcome.figures = reached->figures;
        }
        if (outcome.figures) {
            timeoutMeta.merge(outcome.figures->entries());
        }
        if (error) {
            AppLog::emit(AppLog::Category::postprocess, AppLog::Level::warning,
                         QStringLiteral("smoothing timed out"), QStringLiteral("smoothing.timeout"),
                         timeoutMeta, duration, *error);
        } else {
            AppLog::emit(AppLog::Category::postprocess, AppLog::Level::warning,
                         QStringLiteral("smoothing timed out"), QStringLiteral("smoothing.timeout"),
                         timeoutMeta, duration);
        }
        outcome.kind = CallOutcome::Kind::timeout;
        return outcome;
    };

    // Two layers are unpacked: the outer value says the race produced an answer in time, the inner
    // one says that answer is a text and not a SmoothingError.
    if (answered && answered->has_value()) {
        const QString& output = (*answered)->text;
        const std::optional<SmoothingGenerationFigures>& figures = (*answered)->figures;
        LogMeta okMeta{{QStringLiteral("backend"), typeName},
                       {QStringLiteral("outputChars"), QString::number(Graphemes::count(output))}};
        if (figures) {
            okMeta.merge(figures->entries());
            postLine(AppLog::Category::postprocess, AppLog::Level::info,
                     fmt::format("layer3 generation backend={} prompt={} reused={} drafted={} kept={} "
                                 "decodes={} gen={}ms",
                                 utf8(typeName), figures->promptTokens, figures->reusedPromptTokens,
                                 figures->draftedTokens, figures->keptDraftTokens, figures->decodes,
                                 figures->generationMs));
        }
        AppLog::emit(AppLog::Category::postprocess, AppLog::Level::info, QStringLiteral("smoothing ok"),
                     QStringLiteral("smoothing.ok"), okMeta, duration);
        outcome.kind = CallOutcome::Kind::success;
        outcome.output = output;
        outcome.figures = figures;
        return outcome;
    }
    if (answered) {
        const SmoothingError& error = answered->error();
        // A timeout reported by the backend is folded into the timeout outcome, so it yields the
        // same fallback reason as a missed deadline and is not retried.
        if (error.errorCase() == SmoothingError::Case::timeout) {
            return timedOut(describe(error));
        }
        outcome.failure = {error, describe(error)};
    } else if (answered.error().failure == DeadlineFailure::expired) {
        return timedOut(std::nullopt);
    } else {
        // Cancellation or an exception: there is only a description for the log, no error case to
        // act on.
        outcome.failure = {std::nullopt, describeRaceFailure(answered.error())};
    }
    AppLog::emit(AppLog::Category::postprocess, AppLog::Level::error, QStringLiteral("smoothing failed"),
                 QStringLiteral("smoothing.fail"), meta, duration, outcome.failure.logged);
    outcome.kind = CallOutcome::Kind::failure;
    return outcome;
}

// Tells a helper that is still starting from a backend that is really gone. helperBooting says so
// itself; backendUnavailable is ambiguous, so the hook is asked, and without a hook the answer is
// no. Other errors never count.
bool LLMSmoother::isHelperBootRace(const BackendFailure& failure) const {
    if (!failure.smoothing) {
        return false;
    }
    switch (failure.smoothing->errorCase()) {
    case SmoothingError::Case::helperBooting:
        return true;
    case SmoothingError::Case::backendUnavailable:
        return config_.isHelperBooting ? config_.isHelperBooting() : false;
    default:
        return false;
    }
}

bool LLMSmoother::isRecoverableBackendError(const SmoothingError& error) {
    return error.errorCase() == SmoothingError::Case::backendUnavailable ||
           error.errorCase() == SmoothingError::Case::modelNotReady;
}

// Picks the answer to a failed call in a fixed order: helper still booting, then anchor retry,
// then plain backend error. The boot check has to come first, because backendUnavailable is also a
// recoverable error and would otherwise start a retry while the helper is coming up.
LLMSmoother::Result LLMSmoother::handleBackendError(const BackendFailure& failure, const BackendCall& call,
                                                    const std::optional<QString>& prompt, double latencyMs,
                                                    const std::function<Result()>& retryViaAnchor) {
    if (isHelperBootRace(failure)) {
        postLine(AppLog::Category::postprocess, AppLog::Level::info,
                 fmt::format("layer3 helper-booting kind={} lat={}ms — text inserted without smoothing",
                             tagOrNil(call.kind), wholeMs(latencyMs)));
        if (config_.onHelperBooting) {
            // Runs on the dictation's thread before the result is returned, so a slow hook delays
            // the insertion of the text.
            config_.onHelperBooting();
        }
        return Result::layer2(call.processed, rawValue(SmoothingFallbackReason::helperBooting),
                              InjectDecision::layer2Error, call.kind, wholeMs(latencyMs), prompt);
    }
    if (retryViaAnchor && failure.smoothing && isRecoverableBackendError(*failure.smoothing)) {
        postLine(AppLog::Category::postprocess, AppLog::Level::info,
                 fmt::format("layer3 mid-dictation fallback: {} unavailable → retry via anchor",
                             tagOrNil(call.kind)));
        const Result retried = retryViaAnchor();
        // Only a retry that brought Layer-3 output replaces the first result. Otherwise its result
        // is dropped, and the first failure is logged and returned with the first call's kind and
        // latency.
        if (retried.layer3Output) {
            const QString tag =
                retried.usedBackend ? retried.usedBackend->logTag() : QStringLiteral("anchor");
            // The text comes from the anchor, yet the result carries a fallback reason naming the
            // backend that stepped in, so an accepted output can have a reason too.
            return retried.withFallbackReason(crashFallbackReason(tag));
        }
    }
    logBackendError(failure, call.kind, latencyMs);
    return Result::layer2(call.processed, rawValue(SmoothingFallbackReason::backendError),
                          InjectDecision::layer2Error, call.kind, wholeMs(latencyMs), prompt);
}

// Known error cases get a line of their own and return; the rest, including exceptions and
// cancellation, fall through to the general line at the end. The switch has no default, so the
// compiler can warn when a new error case is not handled here.
void LLMSmoother::logBackendError(const BackendFailure& failure,
                                  const std::optional<SmoothingBackendKind>& kind, double latencyMs) {
    const std::string tag = tagOrNil(kind);
    const std::int64_t lat = wholeMs(latencyMs);
    if (failure.smoothing) {
        switch (failure.smoothing->errorCase()) {
        case SmoothingError::Case::safetyBlocked:
            postLine(AppLog::Category::postprocess, AppLog::Level::info,
                     fmt::format("layer3 safety-blocked kind={} lat={}ms", tag, lat));
            return;
        case SmoothingError::Case::contextOverflow:
            postLine(AppLog::Category::postprocess, AppLog::Level::error,
                     fmt::format("layer3 context-overflow kind={} lat={}ms", tag, lat));
            return;
        case SmoothingError::Case::backendUnavailable:
            postLine(AppLog::Category::postprocess, AppLog::Level::error,
                     fmt::format("layer3 backend-unavailable kind={} reason={}", tag,
                                 utf8(failure.smoothing->reason())));
            return;
        case SmoothingError::Case::modelNotReady:
            postLine(AppLog::Category::postprocess, AppLog::Level::error,
                     fmt::format("layer3 model-not-ready kind={}", tag));
            return;
        // Neither case arrives through handleBackendError: callBackend has already turned a
        // timeout into its own outcome, and a booting helper returns before logging.
        case SmoothingError::Case::timeout:
        case SmoothingError::Case::helperBooting:
            break;
        }
    }
    postLine(AppLog::Category::postprocess, AppLog::Level::error,
             fmt::format("layer3 backend-error kind={} lat={}ms error={}: {}", tag, lat,
                         utf8(failure.logged.type), utf8(failure.logged.message)));
}

// NOLINTEND(performance-unnecessary-value-param)

} // namespace wf
