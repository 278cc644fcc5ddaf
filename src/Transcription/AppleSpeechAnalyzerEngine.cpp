/*
 * Turns recorded samples into text with the platform's speech analyser and looks after the assets
 * and the reservation of its locale. ensureAvailable installs what is missing and then reserves,
 * while isAvailable looks at installation alone. Final transcription and live sessions both end in
 * the static batchTranscribe, which opens a new AppleSpeechSession for each non-empty recording,
 * feeds it in chunks, finishes it and keeps its last partial. Failures travel back as
 * TranscriptionError values.
 */
#include "Transcription/AppleSpeechAnalyzerEngine.h"

#include "Logging/AppLog.h"
#include "Text/Graphemes.h"
#include "Transcription/PseudoLiveBatchSession.h"

#include <algorithm>
#include <chrono>

namespace wf {
namespace {

QString decimal(std::int64_t value) {
    return QString::number(static_cast<qlonglong>(value));
}

// Copies first because QString::replace changes the string in place; "de-DE" becomes "de_DE". The
// platform calls get the locale unchanged.
QString plainIdentifier(const QString& bcp47) {
    QString plain = bcp47;
    return plain.replace(QLatin1Char('-'), QLatin1Char('_'));
}

std::int64_t elapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// The two calls differ only in the last argument, since error->logError() may be evaluated only
// when an error is present.
void emit(AppLog::Level level, const char* message, const char* event, const LogMeta& meta,
          std::optional<std::int64_t> duration = std::nullopt,
          const std::optional<TranscriptionError>& error = {}) {
    if (error) {
        AppLog::emit(AppLog::Category::transcribe, level, QString::fromUtf8(message),
                     QString::fromUtf8(event), meta, duration, error->logError());
    } else {
        AppLog::emit(AppLog::Category::transcribe, level, QString::fromUtf8(message),
                     QString::fromUtf8(event), meta, duration);
    }
}

} // namespace

AppleSpeechAnalyzerEngine::AppleSpeechAnalyzerEngine(QString locale,
                                                     std::shared_ptr<SpeechAnalyzerPlatform> platform)
    : locale_(std::move(locale))
    , platform_(std::move(platform)) {}

// Compares whole strings, so the platform must list the locale in the same spelling: "de_DE" would
// not match "de-DE".
bool AppleSpeechAnalyzerEngine::isInstalledOnDisk(SpeechAnalyzerPlatform& platform, const QString& locale) {
    const auto installed = platform.installedLocales();
    return std::find(installed.begin(), installed.end(), locale) != installed.end();
}

bool AppleSpeechAnalyzerEngine::isAvailable() {
    return isInstalledOnDisk(*platform_, locale_);
}

TranscriptionExpected<void> AppleSpeechAnalyzerEngine::ensureAvailable() {
    if (!isInstalledOnDisk(*platform_, locale_)) {
        auto request = platform_->assetInstallationRequest(locale_);
        if (!request) {
            return std::unexpected(toTranscriptionError(request.error()));
        }
        // A successful answer may still hold no request; then the download is skipped and only the
        // reservation remains.
        if (*request) {
            const LogMeta meta{{QStringLiteral("locale"), plainIdentifier(locale_)}};
            emit(AppLog::Level::info, "downloading apple-speech asset", "appleSpeech.asset.download.start",
                 meta);
            if (auto installed = (*request)->downloadAndInstall(); !installed) {
                return std::unexpected(toTranscriptionError(installed.error()));
            }
            emit(AppLog::Level::info, "apple-speech asset installed", "appleSpeech.asset.download.done",
                 meta);
        }
    }
    return ensureAllocated();
}

TranscriptionExpected<void> AppleSpeechAnalyzerEngine::ensureAllocated() {
    const auto reserved = platform_->reservedLocales();
    if (std::find(reserved.begin(), reserved.end(), locale_) != reserved.end()) {
        return {};
    }
    // There are three outcomes: a platform error is passed on, true is success, and false, a
    // refusal without an error of its own, becomes allocationFailed.
    const auto answer = platform_->reserve(locale_);
    if (!answer) {
        return std::unexpected(toTranscriptionError(answer.error()));
    }
    const LogMeta meta{{QStringLiteral("locale"), locale_},
                       {QStringLiteral("ok"), *answer ? QStringLiteral("true") : QStringLiteral("false")},
                       {QStringLiteral("cap"), decimal(platform_->maximumReservedLocales())}};
    if (*answer) {
        emit(AppLog::Level::info, "apple-speech locale reserved", "appleSpeech.asset.allocate", meta);
        return {};
    }
    emit(AppLog::Level::warning, "apple-speech reserve returned false", "appleSpeech.asset.allocate", meta);
    return std::unexpected(toTranscriptionError(AppleSpeechSessionError::allocationFailed));
}

// A failed reservation doesn't keep the session from being made. The lambda holds its own
// shared_ptr to the platform and not `this`, so it stays usable after the engine is gone.
TranscriptionExpected<std::shared_ptr<StreamingSession>> AppleSpeechAnalyzerEngine::makeSession() {
    (void)ensureAllocated();
    auto platform = platform_;
    return std::make_shared<PseudoLiveBatchSession>(
        locale_, [platform](std::span<const float> samples, const QString& locale, std::stop_token) {
            return batchTranscribe(platform, samples, locale);
        });
}

TranscriptionExpected<TranscriptionResult>
AppleSpeechAnalyzerEngine::transcribe(std::span<const float> samples, const std::optional<QString>&,
                                      std::stop_token stop) {
    (void)ensureAllocated();
    const auto start = std::chrono::steady_clock::now();
    auto text = batchTranscribe(platform_, samples, locale_);
    const LogMeta frames{{QStringLiteral("frames"), decimal(static_cast<std::int64_t>(samples.size()))}};
    if (!text) {
        emit(AppLog::Level::error, "apple-speech final transcribe failed", "appleSpeech.final.error", frames,
             elapsedMs(start), text.error());
        return std::unexpected(text.error());
    }
    // The batch takes no stop token and runs to its end; a stop requested meanwhile takes effect
    // here, where the finished text gives way to the cancelled error. A failed run has already
    // returned its own error by then.
    if (stop.stop_requested()) {
        return std::unexpected(TranscriptionError::cancelled());
    }
    LogMeta meta = frames;
    meta[QStringLiteral("textLen")] = decimal(Graphemes::count(*text));
    emit(AppLog::Level::info, "apple-speech final transcribe done", "appleSpeech.final.done", meta,
         elapsedMs(start));
    return TranscriptionResult{*text, name(), false};
}

TranscriptionExpected<QString>
AppleSpeechAnalyzerEngine::batchTranscribe(const std::shared_ptr<SpeechAnalyzerPlatform>& platform,
                                           std::span<const float> samples, const QString& locale) {
    // An empty recording succeeds with an empty text and opens no session.
    if (samples.empty()) {
        return QString();
    }
    const auto start = std::chrono::steady_clock::now();
    auto session = AppleSpeechSession::create(platform, locale);
    if (!session) {
        return std::unexpected(session.error());
    }
    const auto ranges = chunkRanges(static_cast<std::int64_t>(samples.size()), batchChunkFrames);
    for (const auto& [begin, end] : ranges) {
        (*session)->append(
            samples.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
    }
    (*session)->finish();
    QString text;
    // finish() has joined the session's result thread, so no further partials can arrive. Each
    // partial repeats the confirmed text before its new segment, so the last one is the whole
    // transcript; appending them would duplicate words.
    while (auto partial = (*session)->nextPartial({})) {
        text = partial->text;
    }
    emit(AppLog::Level::debug, "apple-speech batch done", "appleSpeech.batch.done",
         {{QStringLiteral("frames"), decimal(static_cast<std::int64_t>(samples.size()))},
          {QStringLiteral("chunks"), decimal(static_cast<std::int64_t>(ranges.size()))},
          {QStringLiteral("textLen"), decimal(Graphemes::count(text))}},
         elapsedMs(start));
    return text;
}

// The last range is cut at the end: 20000 frames in chunks of 8000 give [0, 8000), [8000, 16000)
// and [16000, 20000).
std::vector<std::pair<std::int64_t, std::int64_t>>
AppleSpeechAnalyzerEngine::chunkRanges(std::int64_t totalFrames, std::int64_t chunkFrames) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // A chunk size of zero would never advance `begin` and the loop would not end, so it gives no
    // ranges.
    if (totalFrames <= 0 || chunkFrames <= 0) {
        return ranges;
    }
    for (std::int64_t begin = 0; begin < totalFrames; begin += chunkFrames) {
        ranges.emplace_back(begin, std::min(totalFrames, begin + chunkFrames));
    }
    return ranges;
}

} // namespace wf
