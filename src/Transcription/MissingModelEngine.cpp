/*
 * Answers like an engine but fails every transcription without looking at the audio.
 */
#include "Transcription/MissingModelEngine.h"

namespace wf {

QString MissingModelEngine::displayName() const {
    // The qualifier is needed because the member function hides the free one.
    return wf::displayName(engine_) + QStringLiteral(" (nicht geladen)");
}

TranscriptionExpected<TranscriptionResult>
MissingModelEngine::transcribe(std::span<const float>, const std::optional<QString>&, std::stop_token) {
    return std::unexpected(TranscriptionError::engineNotInstalled(engine_));
}

} // namespace wf
