#pragma once

#include "Platform/SpeechAnalyzerPlatform.h"
#include "Transcription/StreamingPartialQueue.h"
#include "Transcription/TranscriptionEngine.h"

#include <QString>
#include <memory>
#include <mutex>
#include <thread>

namespace wf {

// Errors of the speech-analyser engine family that are not the platform's own.
enum class AppleSpeechSessionError {
    formatUnavailable, // the 16 kHz mono float source format cannot be made
    allocationFailed,  // the platform refused to reserve the locale
};
TranscriptionError toTranscriptionError(AppleSpeechSessionError error);
TranscriptionError toTranscriptionError(const SpeechAnalyzerError& error);

// A live session over one speech analyser: appended 16 kHz samples are
// converted to the analyser's format and queued; its results come back on the
// session's own thread as partials (the confirmed text joined with the current
// segment, the result's final flag, its audio end in milliseconds).
// One user appends and finishes; partials may be read from any thread.
class AppleSpeechSession final : public StreamingSession {
public:
    static constexpr std::uint32_t converterHeadroomFrames = 1024;

    // Builds the analyser for `locale`, starts it and the results thread.
    static TranscriptionExpected<std::shared_ptr<AppleSpeechSession>>
    create(const std::shared_ptr<SpeechAnalyzerPlatform>& platform, const QString& locale);
    ~AppleSpeechSession() override;
    AppleSpeechSession(const AppleSpeechSession&) = delete;
    AppleSpeechSession& operator=(const AppleSpeechSession&) = delete;

    std::optional<StreamingPartial> nextPartial(std::stop_token stop) override;
    void append(std::span<const float> samples) override;
    // Ends the input, finalises and waits until every partial is published and
    // the partials have ended. Idempotent.
    void finish() override;

    static QString combineSegments(const QString& confirmed, const QString& segment);
    // Seconds to whole milliseconds, halves away from zero; 0 when not finite
    // or out of range.
    static std::int64_t audioEndMs(double seconds);
    // Frames the converted buffer may hold.
    static std::uint64_t outputCapacity(double analyzerRate, std::uint64_t frames);

    const std::optional<SpeechAudioFormat>& analyzerFormat() const { return analyzerFormat_; }
    bool hasConverter() const { return converter_ != nullptr; }

private:
    AppleSpeechSession() = default;
    std::optional<std::vector<float>> makeBuffer(std::span<const float> samples);
    void consumeResults();

    std::unique_ptr<SpeechAnalyzerSession> analyzer_;
    std::optional<SpeechAudioFormat> analyzerFormat_;
    SpeechAudioFormat sourceFormat_;
    std::unique_ptr<SpeechAudioConverter> converter_;
    StreamingPartialQueue partials_;
    std::mutex finishMutex_;
    bool finished_ = false;
    std::thread consumer_;
};

} // namespace wf
