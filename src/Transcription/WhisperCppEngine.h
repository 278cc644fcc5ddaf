#pragma once

#include "Foundation/SerialQueue.h"
#include "Transcription/TranscriptionEngine.h"

#include <atomic>
#include <functional>
#include <vector>

struct whisper_context;

namespace wf {

// How the Whisper engine opens and frees a whisper context, replaceable so the
// context handling can be tested in isolation.
struct WhisperContextAPI {
    std::function<TranscriptionExpected<whisper_context*>(const QString& modelPath)> open;
    std::function<void(whisper_context*)> free;

    // whisper.cpp itself: default context parameters with GPU use and flash
    // attention switched on; a null context is `whisperModelLoadFailed(path)`.
    // Also routes whisper's own log lines into the "transcribe" system log.
    static WhisperContextAPI live();
};

// Set when the caller asks the running transcription to stop; read by
// whisper's encoder-begin and abort callbacks on whisper's threads.
class WhisperAbortFlag {
public:
    void set() { isSet_.store(true, std::memory_order_release); }
    bool value() const { return isSet_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> isSet_{false};
};

// Runs a Whisper model in process through whisper.cpp: German (the language it
// is given), beam search, no text carried from one dictation into the next,
// abortable through the caller's stop token. Keeps one context open between
// calls; `reset` re-opens it.
//
// Threads: `transcribe` and `reset` run one at a time on the engine's own queue
// ("wf.stt.whisper"); the caller blocks until they are done. Building the
// engine loads the model (seconds for a large file): never on the GUI thread.
class WhisperCppEngine final : public TranscriptionEngine {
public:
    // Opens the model at once; fails with the open error and logs nothing.
    static TranscriptionExpected<std::shared_ptr<WhisperCppEngine>>
    create(const QString& modelPath, const QString& language, const QString& displayName,
           WhisperContextAPI contextAPI = WhisperContextAPI::live());
    ~WhisperCppEngine() override;

    QString displayName() const override { return displayName_; }
    const QString& modelPath() const { return modelPath_; }

    TranscriptionExpected<TranscriptionResult> transcribe(std::span<const float> samples,
                                                          const std::optional<QString>& initialPrompt,
                                                          std::stop_token stop) override;
    // Frees and re-opens the context. After a failure the engine has no context
    // and the next transcription tries to open it again.
    TranscriptionExpected<void> reset() override;

    // As many threads as the processors this thread may run on (its CPU
    // affinity, which a taskset or a cgroup's cpuset narrows) have room for
    // at this moment beside the other programs' work (FreeCpus, a look of
    // 50 ms), clamped to 1...8: a transcription is what the user waits for
    // (the recording has ended, the GUI is idle), and each processor with
    // room shortens it (bench/README.md). ggml's workers meet after every
    // operation of the graph, so a thread on a processor that another
    // program keeps busy while the others are idle stalls every step.
    static int recommendedThreadCount(int freeProcessors);
    static int recommendedThreadCount();

    // Segment texts appended without separator, trimmed at both ends.
    static QString joinSegments(const std::vector<QByteArray>& segments);

private:
    WhisperCppEngine(QString modelPath, QString language, QString displayName, WhisperContextAPI contextAPI);

    TranscriptionExpected<whisper_context*> requireContext();
    TranscriptionExpected<QString> runWithPrompt(whisper_context* context, std::span<const float> samples,
                                                 const QString& prompt, WhisperAbortFlag& abortFlag);

    const QString modelPath_;
    const QString language_;
    const QString displayName_;
    const WhisperContextAPI contextAPI_;
    whisper_context* context_ = nullptr; // confined to queue_
    SerialQueue queue_{"de.talvik.wortfunk.stt.whisper"};
};

} // namespace wf
