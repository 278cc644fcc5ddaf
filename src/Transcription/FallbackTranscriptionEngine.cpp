/*
 * Runs the primary engine first and turns to the fallback only if that fails while no stop is
 * requested. The callback hears of the switch between the two runs, and a fallback success is
 * repackaged so that callers can tell it apart.
 */
#include "Transcription/FallbackTranscriptionEngine.h"

#include <utility>

namespace wf {

// The name is read through the parameter before that is moved from. This relies on displayName_
// being declared ahead of primary_, since members initialise in declaration order.
FallbackTranscriptionEngine::FallbackTranscriptionEngine(TranscriptionEnginePtr primary,
                                                         TranscriptionEnginePtr fallback,
                                                         OnFallback onFallback)
    : displayName_(primary->displayName())
    , primary_(std::move(primary))
    , fallback_(std::move(fallback))
    , onFallback_(std::move(onFallback)) {}

TranscriptionExpected<TranscriptionResult>
FallbackTranscriptionEngine::transcribe(std::span<const float> samples,
                                        const std::optional<QString>& initialPrompt, std::stop_token stop) {
    auto primaryResult = primary_->transcribe(samples, initialPrompt, stop);
    if (primaryResult) {
        return primaryResult;
    }
    // A stopped primary may report some other error, so the token decides: the caller gets a
    // cancellation and the fallback never starts.
    if (stop.stop_requested()) {
        return std::unexpected(TranscriptionError::cancelled());
    }
    if (onFallback_) {
        onFallback_(primaryResult.error(), fallback_->displayName());
    }
    auto fallbackResult = fallback_->transcribe(samples, initialPrompt, stop);
    if (!fallbackResult) {
        return fallbackResult;
    }
    return TranscriptionResult{fallbackResult->text, fallbackResult->engineDisplayName, true};
}

TranscriptionExpected<void> FallbackTranscriptionEngine::reset() {
    // A failed primary reset is only logged, so the fallback still gets its own reset.
    if (auto result = primary_->reset(); !result) {
        AppLog::systemLog(AppLog::Category::transcribe, AppLog::Level::error,
                          QStringLiteral("fallback engine primary reset failed (%1): %2")
                              .arg(primary_->displayName(), result.error().description()));
    }
    if (auto result = fallback_->reset(); !result) {
        AppLog::systemLog(AppLog::Category::transcribe, AppLog::Level::error,
                          QStringLiteral("fallback engine fallback reset failed (%1): %2")
                              .arg(fallback_->displayName(), result.error().description()));
    }
    return {};
}

} // namespace wf
