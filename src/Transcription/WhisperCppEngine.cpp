/*
 * Transcribes recordings with a whisper.cpp model held open between calls. create opens the
 * context through a replaceable pair of open and free functions; transcribe and reset then work on
 * it as jobs on queue_, which keeps them from using context_ at the same time. A failed reset
 * leaves context_ null, and the next transcribe opens the model again. A stop request sets a flag
 * that whisper.cpp polls through two callbacks during the run. The live open function first walks
 * the file's layout, so that a cut model never reaches whisper.cpp.
 */
#include "Transcription/WhisperCppEngine.h"

#include "Platform/FreeCpus.h"
#include "Platform/GgmlCpuBackend.h"
#include "Text/Graphemes.h"
#include "Transcription/EngineLogBridge.h"

#include <whisper.h>

#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <sys/stat.h>

namespace wf {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a duration. Parts of a
// millisecond are dropped: 1.9 ms gives 1.
std::int64_t elapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Here true means go on, the opposite of abortCheck below; swapping the two would stop every run
// that nobody cancelled.
bool encoderBeginCheck(whisper_context*, whisper_state*, void* userData) {
    if (userData == nullptr) {
        return true;
    }
    return !static_cast<const WhisperAbortFlag*>(userData)->value();
}

// Here true means stop. whisper.cpp asks during the computation, so a stop can take effect inside
// a long encoder or decoder step.
bool abortCheck(void* userData) {
    if (userData == nullptr) {
        return false;
    }
    return static_cast<const WhisperAbortFlag*>(userData)->value();
}

void log(AppLog::Level level, const char* message, const char* event, const LogMeta& meta,
         std::optional<std::int64_t> durationMs = std::nullopt) {
    AppLog::emit(AppLog::Category::transcribe, level, QString::fromLatin1(message),
                 QString::fromLatin1(event), meta, durationMs);
}

void logFailure(AppLog::Level level, const char* message, const char* event, const LogMeta& meta,
                std::optional<std::int64_t> durationMs, const TranscriptionError& error) {
    AppLog::emit(AppLog::Category::transcribe, level, QString::fromLatin1(message),
                 QString::fromLatin1(event), meta, durationMs, error.logError());
}

// Walks the layout of a whisper.cpp model file without reading its weights:
// true when the header, the vocabulary and every tensor lie within the file
// and there is at least one tensor. whisper.cpp's own reader ignores short
// reads: a file cut inside the header opens as a model without weights, and
// one cut inside the last tensor as a model with part of it; both abort the
// process at the first transcription. One cut between other tensors fails
// the load only after the weights' memory was taken, which whisper.cpp then
// never gives back, at every new attempt.
bool modelFileIsWhole(const QByteArray& path) {
    // The deleter closes the file on every return below, and unique_ptr does not call it for a
    // null pointer.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.constData(), "rbe"),
                                                               &std::fclose);
    struct stat info {};
    if (!file || ::fstat(::fileno(file.get()), &info) != 0) {
        return false;
    }
    const auto size = static_cast<std::int64_t>(info.st_size);
    const auto readInts = [&](std::int32_t* values, std::size_t count) {
        return std::fread(values, sizeof(std::int32_t), count, file.get()) == count;
    };
    // Seeking past the end of a file succeeds, so the bound has to be checked here. In a file of
    // 100 bytes, at position 90, skipping 10 is accepted and skipping 11 is refused. Negative
    // lengths from the file are refused too.
    const auto skip = [&](std::int64_t bytes) {
        const std::int64_t at = ::ftello(file.get());
        return bytes >= 0 && at >= 0 && at + bytes <= size && ::fseeko(file.get(), at + bytes, SEEK_SET) == 0;
    };
    constexpr std::int32_t kMagic = 0x67676d6c;
    std::int32_t magic = 0;
    if (!readInts(&magic, 1)) {
        return false;
    }
    if (magic != kMagic) {
        return true; // another format: whisper.cpp refuses it with its own reason
    }
    std::int32_t hyperparameters[11];
    std::int32_t mel[2];
    std::int32_t words = 0;
    // The reads follow the order in the file, and the first that fails ends the chain. The filter
    // size is multiplied in 64 bits: 80 by 201 skips 16,080 floats, or 64,320 bytes.
    if (!readInts(hyperparameters, 11) || !readInts(mel, 2) ||
        !skip(std::int64_t{mel[0]} * mel[1] * std::int64_t{sizeof(float)}) || !readInts(&words, 1)) {
        return false;
    }
    // Each word is a length followed by that many bytes; the bytes are skipped because only their
    // extent matters here.
    for (std::int32_t word = 0; word < words; ++word) {
        std::uint32_t length = 0;
        if (std::fread(&length, sizeof length, 1, file.get()) != 1 || !skip(length)) {
            return false;
        }
    }
    int tensors = 0;
    for (;; ++tensors) {
        std::int32_t head[3];
        const std::size_t got = std::fread(head, sizeof(std::int32_t), 3, file.get());
        // The normal way out: the file ends where the next tensor would start. A file that ends
        // here without a single tensor still fails.
        if (got == 0 && std::feof(file.get())) {
            return tensors > 0;
        }
        const std::int32_t dimensions = head[0];
        const std::int32_t nameLength = head[1];
        const std::int32_t type = head[2];
        // These ranges protect what follows: `extents` has room for four dimensions, and the type
        // is used to look up ggml's block sizes.
        if (got != 3 || dimensions < 1 || dimensions > 4 || type < 0 || type >= GGML_TYPE_COUNT) {
            return false;
        }
        std::int32_t extents[4];
        if (!readInts(extents, static_cast<std::size_t>(dimensions))) {
            return false;
        }
        // With a file of 1000 bytes the limit is 8000 elements. Extents 80 and 100 pass, since 80
        // is not above 8000 / 100 = 80; extents 80 and 101 fail, since 8000 / 101 gives 79. An
        // extent of 0 skips the division and makes the count 0.
        std::int64_t elements = 1;
        for (std::int32_t d = 0; d < dimensions; ++d) {
            // No type packs more than eight elements into a byte: a tensor
            // with more elements than that cannot fit, and its count would
            // overflow.
            if (extents[d] < 0 || (extents[d] > 0 && elements > size * 8 / extents[d])) {
                return false;
            }
            elements *= extents[d];
        }
        // Quantised types are stored in blocks, and ggml_type_size gives the bytes of one block.
        // For Q4_0, with 32 elements in 18 bytes, 64 elements take 64 * 18 / 32 = 36 bytes. The
        // test for a block size of 0 comes first because the last term divides by it.
        const auto block = static_cast<std::int64_t>(ggml_blck_size(static_cast<ggml_type>(type)));
        if (block <= 0 || !skip(nameLength) ||
            !skip(elements * static_cast<std::int64_t>(ggml_type_size(static_cast<ggml_type>(type))) /
                  block)) {
            return false;
        }
    }
}

} // namespace

WhisperContextAPI WhisperContextAPI::live() {
    return WhisperContextAPI{
        [](const QString& modelPath) -> TranscriptionExpected<whisper_context*> {
            EngineLogBridge::install();
            // whisper.cpp needs a CPU backend to open a model at all.
            if (!GgmlCpuBackend::load().loaded) {
                return std::unexpected(TranscriptionError::whisperModelLoadFailed(modelPath));
            }
            whisper_context_params params = whisper_context_default_params();
            params.use_gpu = true;
            params.flash_attn = true;
            // whisper.cpp takes a byte path, so the name goes through Qt's file name encoding. The
            // array must stay alive until the model is open, since both calls below use its
            // buffer.
            const QByteArray path = QFile::encodeName(modelPath);
            if (!modelFileIsWhole(path)) {
                log(AppLog::Level::error, "whisper model file ends early", "transcribe.model.truncated",
                    {{QStringLiteral("path"), modelPath}});
                return std::unexpected(TranscriptionError::whisperModelLoadFailed(modelPath));
            }
            whisper_context* context = whisper_init_from_file_with_params(path.constData(), params);
            if (context == nullptr) {
                return std::unexpected(TranscriptionError::whisperModelLoadFailed(modelPath));
            }
            // The caller now owns the context and has to release it with the second function of
            // this pair.
            return context;
        },
        [](whisper_context* context) { whisper_free(context); },
    };
}

WhisperCppEngine::WhisperCppEngine(QString modelPath, QString language, QString displayName,
                                   WhisperContextAPI contextAPI)
    : modelPath_(std::move(modelPath))
    , language_(std::move(language))
    , displayName_(std::move(displayName))
    , contextAPI_(std::move(contextAPI)) {}

TranscriptionExpected<std::shared_ptr<WhisperCppEngine>>
WhisperCppEngine::create(const QString& modelPath, const QString& language, const QString& displayName,
                         WhisperContextAPI contextAPI) {
    std::shared_ptr<WhisperCppEngine> engine(
        new WhisperCppEngine(modelPath, language, displayName, std::move(contextAPI)));
    // Goes through the engine's own copy, because the parameter was moved from in the line before.
    auto context = engine->contextAPI_.open(modelPath);
    if (!context) {
        return std::unexpected(context.error());
    }
    // Set without the queue: no other thread can hold this engine before it is returned.
    engine->context_ = *context;
    return engine;
}

// The queue is drained before the context is freed, since its jobs use that context. After a
// failed reset there is none to free.
WhisperCppEngine::~WhisperCppEngine() {
    queue_.drain();
    if (context_ != nullptr) {
        contextAPI_.free(context_);
    }
}

// Keeps the count between 1 and 8: 0 free processors give 1 thread, 6 give 6 and 16 give 8.
int WhisperCppEngine::recommendedThreadCount(int freeProcessors) {
    return std::clamp(freeProcessors, 1, 8);
}

// runWithPrompt asks for this at every run, so the count is not fixed when the engine is created.
int WhisperCppEngine::recommendedThreadCount() {
    return recommendedThreadCount(FreeCpus::now());
}

// Joins the bytes before decoding, because a character can be split across two segments. An "ü"
// cut into C3 and BC would become replacement characters if each segment were decoded alone. No
// segments give an empty string.
QString WhisperCppEngine::joinSegments(const std::vector<QByteArray>& segments) {
    QByteArray joined;
    for (const QByteArray& segment : segments) {
        joined += segment;
    }
    return QString::fromUtf8(joined).trimmed();
}

// Opens the model again when a failed reset left none. If that fails too, context_ stays null and
// the next call tries once more. Call it only from a job on queue_, since it writes context_.
TranscriptionExpected<whisper_context*> WhisperCppEngine::requireContext() {
    if (context_ == nullptr) {
        auto opened = contextAPI_.open(modelPath_);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        context_ = *opened;
    }
    return context_;
}

// Expects a sample count that fits an int, which transcribe checks beforehand. The flag must
// outlive the call, as both callbacks hold its address.
TranscriptionExpected<QString> WhisperCppEngine::runWithPrompt(whisper_context* context,
                                                               std::span<const float> samples,
                                                               const QString& prompt,
                                                               WhisperAbortFlag& abortFlag) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.n_threads = recommendedThreadCount();
    params.translate = false;
    // Keeps text from an earlier run out of the decoder's prompt, so one recording cannot colour
    // the next.
    params.no_context = true;
    params.single_segment = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.encoder_begin_callback = encoderBeginCheck;
    params.encoder_begin_callback_user_data = &abortFlag;
    params.abort_callback = abortCheck;
    params.abort_callback_user_data = &abortFlag;

    // NUL-terminated copies that live exactly as long as the run.
    const QByteArray language = language_.toUtf8();
    const QByteArray promptBytes = prompt.toUtf8();
    params.language = language.constData();
    // An empty prompt is passed as null, so whisper.cpp sees no prompt at all.
    params.initial_prompt = prompt.isEmpty() ? nullptr : promptBytes.constData();

    const int status = whisper_full(context, params, samples.data(), static_cast<int>(samples.size()));
    // Looked at before the status, because an aborted run also returns a non-zero status and would
    // be reported as an engine failure. A run that completes just as the stop arrives counts as
    // cancelled as well.
    if (abortFlag.value()) {
        return std::unexpected(TranscriptionError::cancelled());
    }
    if (status != 0) {
        return std::unexpected(TranscriptionError::whisperFullFailed(status));
    }
    std::vector<QByteArray> segments;
    const int count = whisper_full_n_segments(context);
    for (int i = 0; i < count; ++i) {
        // The text belongs to the context, so it is copied here, before another run or a reset can
        // replace it.
        if (const char* text = whisper_full_get_segment_text(context, i)) {
            segments.emplace_back(text);
        }
    }
    return joinSegments(segments);
}

TranscriptionExpected<TranscriptionResult>
WhisperCppEngine::transcribe(std::span<const float> samples, const std::optional<QString>& initialPrompt,
                             std::stop_token stop) {
    // The look the caller's work began goes with it to the engine's thread.
    return queue_.sync([&,
                        look = FreeCpus::Scope::current()]() -> TranscriptionExpected<TranscriptionResult> {
        const FreeCpus::Scope scope(look);
        const auto start = Clock::now();
        // An absent prompt and an empty one are treated alike from here on.
        const QString prompt = initialPrompt.value_or(QString());
        const QString sampleCount = QString::number(samples.size());
        log(AppLog::Level::info, "whisper transcribe begin", "transcribe.begin",
            {{QStringLiteral("engine"), QStringLiteral("whisper")},
             {QStringLiteral("model"), QFileInfo(modelPath_).fileName()},
             {QStringLiteral("samples"), sampleCount},
             {QStringLiteral("hasInitialPrompt"),
              prompt.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")}});

        // Each failure below leaves through this helper, so a begin line in the log is followed by
        // either a fail or an ok line with the elapsed time.
        const auto fail = [&](const TranscriptionError& error) -> TranscriptionExpected<TranscriptionResult> {
            logFailure(AppLog::Level::error, "whisper transcribe failed", "transcribe.fail",
                       {{QStringLiteral("engine"), QStringLiteral("whisper")},
                        {QStringLiteral("samples"), sampleCount}},
                       elapsedMs(start), error);
            return std::unexpected(error);
        };

        auto context = requireContext();
        if (!context) {
            return fail(context.error());
        }
        // whisper_full takes the count as an int. The limit of 2,147,483,647 samples is about 37
        // hours at 16 kHz.
        if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            return fail(
                TranscriptionError::other(QStringLiteral("WhisperCppEngineError"),
                                          QStringLiteral("recording of ") + sampleCount +
                                              QStringLiteral(" samples exceeds whisper's sample count")));
        }

        // Must be declared before the stop callback. Locals are destroyed in reverse order, and
        // destroying the callback waits for one running on another thread, so it cannot write to a
        // flag that is gone.
        WhisperAbortFlag abortFlag;
        // Runs at once when the stop was requested before the call.
        std::stop_callback onStop(stop, [&abortFlag] { abortFlag.set(); });
        auto text = runWithPrompt(*context, samples, prompt, abortFlag);
        if (!text) {
            return fail(text.error());
        }
        log(AppLog::Level::info, "whisper transcribe ok", "transcribe.ok",
            {{QStringLiteral("engine"), QStringLiteral("whisper")},
             {QStringLiteral("textChars"), QString::number(Graphemes::count(*text))}},
            elapsedMs(start));
        return TranscriptionResult{*text, displayName_, false};
    });
}

// Runs on the same queue as transcribe, so the context is not exchanged in the middle of a
// transcription.
TranscriptionExpected<void> WhisperCppEngine::reset() {
    return queue_.sync([&]() -> TranscriptionExpected<void> {
        const auto start = Clock::now();
        log(AppLog::Level::notice, "whisper reset begin", "transcribe.reset.begin",
            {{QStringLiteral("engine"), QStringLiteral("whisper")},
             {QStringLiteral("model"), QFileInfo(modelPath_).fileName()}});
        if (context_ != nullptr) {
            // The old model is released before the new one is opened, so the two do not take up
            // memory together. Setting context_ to null first means a failed open leaves no
            // dangling pointer for the destructor or the next call.
            contextAPI_.free(std::exchange(context_, nullptr));
        }
        auto opened = contextAPI_.open(modelPath_);
        if (!opened) {
            logFailure(AppLog::Level::fault, "whisper reset failed", "transcribe.reset.fail", {},
                       std::nullopt, opened.error());
            // The engine can still be used after this: the next transcribe finds no context and
            // tries to open the model itself.
            return std::unexpected(opened.error());
        }
        context_ = *opened;
        log(AppLog::Level::notice, "whisper reset complete", "transcribe.reset.done", {}, elapsedMs(start));
        return {};
    });
}

} // namespace wf
