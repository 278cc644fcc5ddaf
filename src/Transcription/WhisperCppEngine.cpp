#include "Transcription/WhisperCppEngine.h"

#include "Platform/GgmlCpuBackend.h"
#include "Text/Graphemes.h"
#include "Transcription/EngineLogBridge.h"

#include <whisper.h>

#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sched.h>
#include <unistd.h>

namespace wf {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t elapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool encoderBeginCheck(whisper_context*, whisper_state*, void* userData) {
    if (userData == nullptr) {
        return true;
    }
    return !static_cast<const WhisperAbortFlag*>(userData)->value();
}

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

// The model file as whisper.cpp reads it. Its own file reader hands out
// whatever a short read left in the buffer, so a file that ends early opens
// as a model with missing weights (with none at all when the cut is before
// the first tensor) and aborts the process at the first transcription. This
// one counts what the file could not give: a whole file runs dry only where
// the loader asks for the head of a tensor after the last one (three 32-bit
// fields); anything short before that, or any read cut in the middle, means
// the file ends early, and the open is refused.
struct ModelFileReader {
    static constexpr std::size_t kHeadAfterLastTensor = 3 * sizeof(std::int32_t);

    std::FILE* file = nullptr;
    std::size_t missing = 0;
    bool cutInside = false;

    bool endedEarly() const { return cutInside || missing > kHeadAfterLastTensor; }

    static std::size_t read(void* context, void* output, std::size_t size) {
        auto* reader = static_cast<ModelFileReader*>(context);
        const std::size_t got = std::fread(output, 1, size, reader->file);
        if (got < size) {
            reader->cutInside = reader->cutInside || got > 0;
            reader->missing += size - got;
            std::memset(static_cast<char*>(output) + got, 0, size - got);
        }
        return got;
    }
    static bool eof(void* context) { return std::feof(static_cast<ModelFileReader*>(context)->file) != 0; }
    static void close(void*) {} // the opener closes the file
};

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
            const QByteArray path = QFile::encodeName(modelPath);
            ModelFileReader reader{std::fopen(path.constData(), "rbe")};
            if (reader.file == nullptr) {
                return std::unexpected(TranscriptionError::whisperModelLoadFailed(modelPath));
            }
            whisper_model_loader loader{&reader, &ModelFileReader::read, &ModelFileReader::eof,
                                        &ModelFileReader::close};
            whisper_context* context = whisper_init_with_params(&loader, params);
            std::fclose(reader.file);
            if (context != nullptr && reader.endedEarly()) {
                whisper_free(context);
                context = nullptr;
                log(AppLog::Level::error, "whisper model file ends early", "transcribe.model.truncated",
                    {{QStringLiteral("path"), modelPath}});
            }
            if (context == nullptr) {
                return std::unexpected(TranscriptionError::whisperModelLoadFailed(modelPath));
            }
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
    auto context = engine->contextAPI_.open(modelPath);
    if (!context) {
        return std::unexpected(context.error());
    }
    engine->context_ = *context;
    return engine;
}

WhisperCppEngine::~WhisperCppEngine() {
    queue_.drain();
    if (context_ != nullptr) {
        contextAPI_.free(context_);
    }
}

int WhisperCppEngine::recommendedThreadCount(int activeProcessors) {
    return std::clamp(activeProcessors - 2, 1, 8);
}

int WhisperCppEngine::recommendedThreadCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return recommendedThreadCount(CPU_COUNT(&allowed));
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return recommendedThreadCount(online > 0 ? static_cast<int>(std::min<long>(online, 4096)) : 1);
}

QString WhisperCppEngine::joinSegments(const std::vector<QByteArray>& segments) {
    QByteArray joined;
    for (const QByteArray& segment : segments) {
        joined += segment;
    }
    return QString::fromUtf8(joined).trimmed();
}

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

TranscriptionExpected<QString> WhisperCppEngine::runWithPrompt(whisper_context* context,
                                                               std::span<const float> samples,
                                                               const QString& prompt,
                                                               WhisperAbortFlag& abortFlag) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.n_threads = recommendedThreadCount();
    params.translate = false;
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
    params.initial_prompt = prompt.isEmpty() ? nullptr : promptBytes.constData();

    const int status = whisper_full(context, params, samples.data(), static_cast<int>(samples.size()));
    if (abortFlag.value()) {
        return std::unexpected(TranscriptionError::cancelled());
    }
    if (status != 0) {
        return std::unexpected(TranscriptionError::whisperFullFailed(status));
    }
    std::vector<QByteArray> segments;
    const int count = whisper_full_n_segments(context);
    for (int i = 0; i < count; ++i) {
        if (const char* text = whisper_full_get_segment_text(context, i)) {
            segments.emplace_back(text);
        }
    }
    return joinSegments(segments);
}

TranscriptionExpected<TranscriptionResult>
WhisperCppEngine::transcribe(std::span<const float> samples, const std::optional<QString>& initialPrompt,
                             std::stop_token stop) {
    return queue_.sync([&]() -> TranscriptionExpected<TranscriptionResult> {
        const auto start = Clock::now();
        const QString prompt = initialPrompt.value_or(QString());
        const QString sampleCount = QString::number(samples.size());
        log(AppLog::Level::info, "whisper transcribe begin", "transcribe.begin",
            {{QStringLiteral("engine"), QStringLiteral("whisper")},
             {QStringLiteral("model"), QFileInfo(modelPath_).fileName()},
             {QStringLiteral("samples"), sampleCount},
             {QStringLiteral("hasInitialPrompt"),
              prompt.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")}});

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
        if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            return fail(
                TranscriptionError::other(QStringLiteral("WhisperCppEngineError"),
                                          QStringLiteral("recording of ") + sampleCount +
                                              QStringLiteral(" samples exceeds whisper's sample count")));
        }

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

TranscriptionExpected<void> WhisperCppEngine::reset() {
    return queue_.sync([&]() -> TranscriptionExpected<void> {
        const auto start = Clock::now();
        log(AppLog::Level::notice, "whisper reset begin", "transcribe.reset.begin",
            {{QStringLiteral("engine"), QStringLiteral("whisper")},
             {QStringLiteral("model"), QFileInfo(modelPath_).fileName()}});
        if (context_ != nullptr) {
            contextAPI_.free(std::exchange(context_, nullptr));
        }
        auto opened = contextAPI_.open(modelPath_);
        if (!opened) {
            logFailure(AppLog::Level::fault, "whisper reset failed", "transcribe.reset.fail", {},
                       std::nullopt, opened.error());
            return std::unexpected(opened.error());
        }
        context_ = *opened;
        log(AppLog::Level::notice, "whisper reset complete", "transcribe.reset.done", {}, elapsedMs(start));
        return {};
    });
}

} // namespace wf
