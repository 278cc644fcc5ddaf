#pragma once

#include "Models/LocalSTTEngine.h"
#include "Transcription/TranscriptionEngine.h"

#include <condition_variable>
#include <mutex>

namespace wf {

// Stands in for the local speech engine while it is being built on the engine
// queue, so boot goes on and the window answers at once. A transcription that
// arrives meanwhile waits for the engine until its stop token fires (the
// speech-to-text deadline) and then runs on it; once fulfilled, every call
// goes straight to the engine. Any thread.
class PendingLocalEngine final : public TranscriptionEngine {
public:
    explicit PendingLocalEngine(LocalSTTEngine kind);

    // Hands over the built engine (never null) and releases every waiting
    // call. Only the first call counts.
    void fulfil(TranscriptionEnginePtr engine);
    // The built engine; null while it is being built.
    TranscriptionEnginePtr engine() const;

    QString displayName() const override;
    TranscriptionExpected<TranscriptionResult> transcribe(std::span<const float> samples,
                                                          const std::optional<QString>& initialPrompt,
                                                          std::stop_token stop) override;
    TranscriptionExpected<void> reset() override;
    void replaceAfterHang() override;

private:
    // The engine, waiting for it until `stop` fires; null when it did.
    TranscriptionEnginePtr awaitEngine(std::stop_token stop) const;

    LocalSTTEngine kind_;
    mutable std::mutex lock_;
    mutable std::condition_variable_any ready_;
    TranscriptionEnginePtr engine_;
};

} // namespace wf
