#pragma once

#include "Transcription/PreviewClock.h"
#include "Transcription/StreamingPartialQueue.h"
#include "Transcription/TranscriptionEngine.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wf {

// Live preview over a batch recogniser: collects the recording and, while it
// goes on, re-transcribes everything collected so far after a pause that grows
// with the audio (max(1.5 s, a tenth of its length)), publishing each text as
// a non-final partial. `finish()` runs one last batch over the whole recording
// and publishes it as the final partial; `finishWithoutFinalResult()` does not.
//
// The preview runs on a thread of the session's own ("wf.preview"). Releasing
// the session stops that thread (asking a running batch to stop) and waits
// for it, so no worker outlives its session. Appended audio is taken to be
// 16 kHz mono.
class PseudoLiveBatchSession final : public StreamingSession {
public:
    // A batch transcription of `samples` for `locale` (BCP 47, "de-DE"). A
    // stop request asks it to give up; it then may fail.
    using BatchOperation = std::function<TranscriptionExpected<QString>(
        std::span<const float> samples, const QString& locale, std::stop_token stop)>;
    // The pause before the next run, given the samples the last run covered.
    using IntervalOperation = std::function<std::chrono::nanoseconds(std::size_t coveredSamples)>;

    static constexpr std::int64_t sampleRate = 16000;

    PseudoLiveBatchSession(QString locale, BatchOperation batch,
                           IntervalOperation interval = &previewInterval,
                           std::shared_ptr<PreviewClock> clock = PreviewClock::steady());
    ~PseudoLiveBatchSession() override;
    PseudoLiveBatchSession(const PseudoLiveBatchSession&) = delete;
    PseudoLiveBatchSession& operator=(const PseudoLiveBatchSession&) = delete;

    // The larger of 1.5 s and a tenth of the audio's length.
    static std::chrono::nanoseconds previewInterval(std::size_t sampleCount);
    // The audio length in whole milliseconds (truncated).
    static std::int64_t audioEndMs(std::size_t sampleCount);

    std::optional<StreamingPartial> nextPartial(std::stop_token stop) override;
    // Also accepted after finishing has begun; such samples are never transcribed.
    void append(std::span<const float> samples) override;
    // Both return only after the partials have ended; a second call returns at once.
    void finish() override;
    void finishWithoutFinalResult() override;

private:
    struct Shared {
        std::mutex audioMutex;
        std::vector<float> audio;
        StreamingPartialQueue partials;
        std::stop_source abandon; // asks a running batch to give up (release only)
    };

    static void previewLoop(std::stop_token stop, std::shared_ptr<Shared> shared, QString locale,
                            BatchOperation batch, IntervalOperation interval,
                            std::shared_ptr<PreviewClock> clock);
    void finish(bool runFinalBatch);

    std::shared_ptr<Shared> shared_;
    QString locale_;
    BatchOperation batch_;
    std::mutex finishMutex_;
    bool finishing_ = false;
    std::jthread previewThread_;
};

} // namespace wf
