#pragma once

#include "Transcription/TranscriptionEngine.h"

namespace wf {

// Stands in for a local engine whose model is not installed: a recognisable
// name, and every transcription fails with the not-installed error (which the
// pipeline treats as a missing model). Immutable; any thread.
class MissingModelEngine final : public TranscriptionEngine {
public:
    explicit MissingModelEngine(LocalSTTEngine engine)
        : engine_(engine) {}

    LocalSTTEngine engine() const { return engine_; }

    // "<engine display name> (nicht geladen)"
    QString displayName() const override;
    TranscriptionExpected<TranscriptionResult> transcribe(std::span<const float> samples,
                                                          const std::optional<QString>& initialPrompt,
                                                          std::stop_token stop) override;

private:
    LocalSTTEngine engine_;
};

} // namespace wf
