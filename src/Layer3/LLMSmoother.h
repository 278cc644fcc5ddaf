#pragma once

#include "Foundation/SerialQueue.h"
#include "Layer3/LLMSmootherResult.h"
#include "Layer3/SmoothingSanityLane.h"
#include "PostProcessing/Smoothing/BackendResolution.h"
#include "PostProcessing/Smoothing/Layer2Signals.h"
#include "PostProcessing/Smoothing/SmoothingBackend.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace wf {

// Layer 3 for one dictation: decides whether to smooth at all, resolves the
// chosen backend, calls it under one budget per dictation, vets the answer
// (hard cap and sanity lanes) and always returns a result — the accepted
// model text, or the Layer-2 text with a fallback reason and a decision.
//
// Threads: `smooth` and `smoothShadow` block their calling thread (the
// dictation pipeline's worker, the benchmark's worker; never the GUI thread)
// and may run at the same time from several threads: runs share nothing but
// the shadow flag, so a shadow run never holds up a dictation. Resolution,
// prompt preparation and the backend call each run as the operation of
// raceDeadline on a thread of their own; when the deadline wins, the run goes
// on at once and the late answer is dropped.
class LLMSmoother {
public:
    using Result = LLMSmootherResult;
    using Clock = std::chrono::steady_clock;

    // The Layer-3 settings a run reads at its start.
    struct RunSettings {
        SmoothingBackendChoice smoothingBackendChoice = SmoothingBackendChoice::automatic;
        int layer3MinTokens = 5;
        bool layer3AdaptiveEnabled = true;
    };

    struct Config {
        // The user's choice → a backend (the selector's resolution). Runs on a
        // deadline thread; must own what it touches.
        std::function<BackendResolution(SmoothingBackendChoice, std::stop_token)> resolve;
        // The anchor backend for the one mid-dictation retry. Absent: no retry.
        std::function<BackendResolution(std::stop_token)> resolveAnchor;
        // Told (on a queue of its own, not awaited) whenever a backend answered
        // and its resolution carried no fallback banner.
        std::function<void(const SmoothingBackendKind&)> onBackendSucceeded;
        // Read once at the start of every run, on the calling thread; the
        // composition root answers from the settings on the GUI thread.
        std::function<RunSettings()> settings;
        // The budget of one dictation, shared by resolution, prompt, call and retry.
        std::chrono::milliseconds timeout{8000};
        double sanityGrowthFactor = 2.0;
        double sanityShrinkFactor = 0.15;
        int sanityAbsoluteSlack = 30;
        double sanityMinOverlap = 0.3;
        int sanityOverlapMinTokens = 3;
        // Whether the llama-server helper is starting (asked after a
        // backend-unavailable error), and what to do when a dictation fell back
        // because of it. Both are awaited.
        std::function<bool()> isHelperBooting;
        std::function<void()> onHelperBooting;
    };

    explicit LLMSmoother(Config config);
    ~LLMSmoother();
    LLMSmoother(const LLMSmoother&) = delete;
    LLMSmoother& operator=(const LLMSmoother&) = delete;

    // One dictation: raw transcript, Layer-2 text and its signals. Never fails.
    // `stop` cancels the run (the result then inserts the Layer-2 text).
    Result smooth(const QString& raw, const QString& processed, const Layer2Signals& signals,
                  std::stop_token stop = {});
    // The same on settings the caller captured at the run's start; `Config::settings`
    // is not asked.
    Result smooth(const QString& raw, const QString& processed, const Layer2Signals& signals,
                  const RunSettings& settings, std::stop_token stop = {});

    // Smooths a text that was skipped for length once more, for comparison.
    // Absent when another shadow run is in flight (dropped, not queued).
    std::optional<Result> smoothShadow(const QString& raw, const QString& processed,
                                       std::stop_token stop = {});
    std::optional<Result> smoothShadow(const QString& raw, const QString& processed,
                                       const RunSettings& settings, std::stop_token stop = {});

    const std::vector<std::unique_ptr<const SmoothingSanityLane>>& sanityLanes() const {
        return sanityLanes_;
    }

    // The skip gate before any backend is touched; absent when the run goes on.
    static std::optional<Result> skipBeforeBackend(const QString& processed, SmoothingBackendChoice choice,
                                                   int minTokens, bool adaptiveEnabled,
                                                   const Layer2Signals& layer2Signals);

    // The output cut to max(2000, 4 × input characters) plus " …"; the flag
    // tells whether it was cut.
    static std::pair<QString, bool> applyOutputHardCap(const QString& input, const QString& output);

    // Errors after which the anchor retry is worth it.
    static bool isRecoverableBackendError(const SmoothingError& error);

private:
    // What acceptance learns about the call that produced an answer.
    struct BackendCall {
        std::optional<SmoothingBackendKind> kind; // the resolution's actual kind
        bool bannerFired = false;                 // the resolution carried a fallback banner
        QString raw;
        QString processed;
    };
    struct BackendFailure;
    struct CallOutcome;

    Result smoothCore(const QString& raw, const QString& processed, Clock::time_point deadline,
                      bool bypassLengthGate, bool shadow, const Layer2Signals& signals, bool crashRetry,
                      const RunSettings& settings, const std::stop_token& stop);
    RunSettings configuredSettings() const;
    Result budgetExpired(const QString& processed, const std::optional<SmoothingBackendKind>& kind,
                         Clock::time_point since) const;
    CallOutcome callBackend(const std::shared_ptr<SmoothingBackend>& backend, const QString& input,
                            const std::optional<QString>& prompt, Clock::time_point deadline,
                            const std::stop_token& stop) const;
    bool isHelperBootRace(const BackendFailure& failure) const;
    Result handleBackendError(const BackendFailure& failure, const BackendCall& call,
                              const std::optional<QString>& prompt, double latencyMs,
                              const std::function<Result()>& retryViaAnchor);
    static void logBackendError(const BackendFailure& failure,
                                const std::optional<SmoothingBackendKind>& kind, double latencyMs);
    Result acceptOrReject(const QString& output, const BackendCall& call,
                          const std::optional<QString>& prompt, double latencyMs);
    std::optional<QString> sanityTrip(const QString& input, const QString& output) const;
    static void logDecision(const char* prefix, const Result& result, const QString& processed);

    Config config_;
    std::vector<std::unique_ptr<const SmoothingSanityLane>> sanityLanes_;
    std::atomic<bool> shadowInFlight_{false};
    // Runs the success hook without making the dictation wait for it.
    SerialQueue hooks_{"de.talvik.wortfunk.layer3-hooks"};
};

} // namespace wf
