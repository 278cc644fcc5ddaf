#pragma once

#include "Logging/AppLog.h"
#include "Models/LocalSTTEngine.h"

#include <QString>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

namespace wf {

// What one transcription produced.
struct TranscriptionResult {
    QString text;              // as the engine returns it (each engine trims; may be empty)
    QString engineDisplayName; // the engine that produced the text (for a fallback: the fallback's)
    bool wasFallback = false;  // a fallback engine delivered after its primary failed

    bool operator==(const TranscriptionResult&) const = default;
};

// One live partial (or final) transcript of a streaming session.
struct StreamingPartial {
    QString text;
    bool isFinal = false;
    std::int64_t audioEndMs = 0; // position in the session's audio the text reaches

    bool operator==(const StreamingPartial&) const = default;
};

// Every failure of a speech engine. `description()` is the engine's English
// text (logs, connection test, banners show it as it is); `userMessage()` is
// the German sentence for places that explain the failure in their own words.
class TranscriptionError {
public:
    enum class Kind {
        cancelled,               // the caller asked to stop; never a reason to fall back
        engineNotInstalled,      // the local model is missing
        whisperModelLoadFailed,  // payload: path
        whisperFullFailed,       // payload: status
        parakeetModelLoadFailed, // payload: file, reason
        parakeetBundleIntegrityFailed,
        other, // another component's error: type name and description
    };

    static TranscriptionError cancelled();
    static TranscriptionError engineNotInstalled(LocalSTTEngine engine);
    static TranscriptionError whisperModelLoadFailed(const QString& path);
    static TranscriptionError whisperFullFailed(std::int32_t status);
    static TranscriptionError parakeetModelLoadFailed(const QString& file, const QString& reason);
    static TranscriptionError parakeetBundleIntegrityFailed();
    // `userText`: what a user reads (German); without one, a general German
    // sentence (the description is English and stays in the logs).
    static TranscriptionError other(const QString& typeName, const QString& description,
                                    const QString& userText = {});

    Kind kind() const { return kind_; }
    bool isCancellation() const { return kind_ == Kind::cancelled; }

    // Payloads (empty / absent / 0 where the kind has none).
    std::optional<LocalSTTEngine> engine() const { return engine_; }
    const QString& path() const { return text1_; }
    std::int32_t status() const { return status_; }
    const QString& file() const { return text1_; }
    const QString& reason() const { return text2_; }

    // The error type's name as logs record it ("WhisperCppEngineError", …).
    QString typeName() const;
    // English, for the logs.
    QString description() const;
    // German, for banners and views.
    QString userMessage() const;
    // For AppLog::emit: type name plus description.
    LogError logError() const { return {typeName(), description()}; }

    bool operator==(const TranscriptionError&) const = default;

private:
    explicit TranscriptionError(Kind kind)
        : kind_(kind) {}

    Kind kind_;
    std::optional<LocalSTTEngine> engine_;
    std::int32_t status_ = 0;
    QString text1_;
    QString text2_;
    QString userText_; // other
};

template <class T> using TranscriptionExpected = std::expected<T, TranscriptionError>;

// The contract between the speech engines and their users (the dictation
// pipeline, the swap supervisor). Every implementation tolerates calls from any
// thread and serialises its own state.
//
// All operations block the calling thread until they are done: call them from
// a worker, never from the GUI thread. A stop request on `stop` makes an engine
// give up as soon as it can, with the cancellation error.
class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;

    virtual QString displayName() const = 0;

    // `samples`: 16 kHz mono float. `initialPrompt`: the lexicon's vocabulary
    // hint; engines that cannot use it ignore it.
    virtual TranscriptionExpected<TranscriptionResult> transcribe(std::span<const float> samples,
                                                                  const std::optional<QString>& initialPrompt,
                                                                  std::stop_token stop) = 0;

    // Back to a fresh state (for example re-opening a model). Default: nothing.
    virtual TranscriptionExpected<void> reset() { return {}; }

    // The pipeline gave up on a call that did not return. Default: nothing.
    virtual void replaceAfterHang() {}
};

using TranscriptionEnginePtr = std::shared_ptr<TranscriptionEngine>;

// A live transcription session: fed in order by one owner, which then calls
// one of the two finishing operations once.
class StreamingSession {
public:
    virtual ~StreamingSession() = default;

    // Blocks until the next partial is published; absent once the session has
    // ended (after its final result) or when `stop` is requested.
    virtual std::optional<StreamingPartial> nextPartial(std::stop_token stop) = 0;
    virtual void append(std::span<const float> samples) = 0;
    // No more audio: the final result is published, then the session ends.
    virtual void finish() = 0;
    // Ends the session when its final result is no longer wanted.
    virtual void finishWithoutFinalResult() { finish(); }
};

// An engine that can also deliver live partials.
class StreamingCapableEngine {
public:
    virtual ~StreamingCapableEngine() = default;

    virtual QString streamingDisplayName() const = 0;
    // Whether the engine exists on this system at all; one that does not
    // can never become available, whatever is installed.
    virtual bool existsOnThisSystem() const { return true; }
    virtual bool isAvailable() = 0;
    virtual TranscriptionExpected<void> ensureAvailable() = 0;
    virtual TranscriptionExpected<std::shared_ptr<StreamingSession>> makeSession() = 0;
};

} // namespace wf
