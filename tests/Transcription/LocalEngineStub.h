#pragma once

#include "Transcription/TranscriptionEngine.h"

namespace wf::test {

// The local engine behind a primary one: always answers "lokal".
class LocalEngineStub final : public TranscriptionEngine {
public:
    QString displayName() const override { return QStringLiteral("Parakeet TDT v3"); }
    TranscriptionExpected<TranscriptionResult>
    transcribe(std::span<const float>, const std::optional<QString>&, std::stop_token) override {
        return TranscriptionResult{QStringLiteral("lokal"), displayName(), false};
    }
};

} // namespace wf::test
