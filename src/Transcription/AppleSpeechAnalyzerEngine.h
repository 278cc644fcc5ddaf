#pragma once

#include "Platform/SpeechAnalyzerPlatform.h"
#include "Transcription/AppleSpeechSession.h"
#include "Transcription/TranscriptionEngine.h"

#include <QString>
#include <memory>
#include <utility>
#include <vector>

namespace wf {

// The speech-to-text engine over the system's on-device speech analyser,
// fixed to one locale ("de-DE"). Batch: the recording goes through one
// analyser session in pieces of 8000 samples and the last partial is the
// transcript. Live: sessions are pseudo-live batch sessions. Also installs
// and reserves the locale's assets. Immutable; every call may come from any
// thread and blocks its caller. On Linux the platform is the stand-in, so the
// engine reports itself unavailable and the fallback engine takes over.
class AppleSpeechAnalyzerEngine final : public TranscriptionEngine, public StreamingCapableEngine {
public:
    static constexpr std::size_t batchChunkFrames = 8000;

    explicit AppleSpeechAnalyzerEngine(QString locale, std::shared_ptr<SpeechAnalyzerPlatform> platform =
                                                           SpeechAnalyzerPlatform::installed());

    static QString name() { return QStringLiteral("Apple SpeechAnalyzer"); }
    QString displayName() const override { return name(); }
    QString streamingDisplayName() const override { return name(); }
    const QString& locale() const { return locale_; }
    bool existsOnThisSystem() const override { return platform_->existsOnThisSystem(); }

    // Whether the locale's assets are installed (says nothing about reservation).
    bool isAvailable() override;
    static bool isInstalledOnDisk(SpeechAnalyzerPlatform& platform, const QString& locale);
    // Installs the assets when missing, then reserves the locale.
    TranscriptionExpected<void> ensureAvailable() override;
    // Reserves the locale unless it already is.
    TranscriptionExpected<void> ensureAllocated();
    // Always a new pseudo-live batch session (the reservation is attempted first).
    TranscriptionExpected<std::shared_ptr<StreamingSession>> makeSession() override;

    // The prompt is ignored: the analyser takes no vocabulary hint.
    TranscriptionExpected<TranscriptionResult> transcribe(std::span<const float> samples,
                                                          const std::optional<QString>& initialPrompt,
                                                          std::stop_token stop) override;
    static TranscriptionExpected<QString>
    batchTranscribe(const std::shared_ptr<SpeechAnalyzerPlatform>& platform, std::span<const float> samples,
                    const QString& locale);
    // Half-open [begin, end) ranges of `chunkFrames` covering `totalFrames`.
    static std::vector<std::pair<std::int64_t, std::int64_t>> chunkRanges(std::int64_t totalFrames,
                                                                          std::int64_t chunkFrames);

private:
    QString locale_;
    std::shared_ptr<SpeechAnalyzerPlatform> platform_;
};

} // namespace wf
