#pragma once

#include "Transcription/TranscriptionEngine.h"

#include <functional>

namespace wf {

// Tries a primary engine (remote endpoint, speech analyser) and, when it fails
// for any reason but a stop request, reports the failure and transcribes with
// the local engine. Immutable after construction; any thread.
class FallbackTranscriptionEngine final : public TranscriptionEngine {
public:
    // Called synchronously on the transcribing thread with the primary's error
    // and the fallback's display name, before the fallback runs. Must return at
    // once; it hops to the thread its work needs itself.
    using OnFallback = std::function<void(const TranscriptionError& error, const QString& fallbackName)>;

    FallbackTranscriptionEngine(TranscriptionEnginePtr primary, TranscriptionEnginePtr fallback,
                                OnFallback onFallback);

    // The primary's name, read once at construction.
    QString displayName() const override { return displayName_; }
    TranscriptionExpected<TranscriptionResult> transcribe(std::span<const float> samples,
                                                          const std::optional<QString>& initialPrompt,
                                                          std::stop_token stop) override;
    // Resets the primary, then the fallback; failures are logged, never returned.
    TranscriptionExpected<void> reset() override;

    const TranscriptionEnginePtr& primary() const { return primary_; }
    const TranscriptionEnginePtr& fallback() const { return fallback_; }

private:
    QString displayName_;
    TranscriptionEnginePtr primary_;
    TranscriptionEnginePtr fallback_;
    OnFallback onFallback_;
};

} // namespace wf
