/*
 * Runs one analyser session: samples go in through append, and combined texts come out through
 * nextPartial. create picks the analyser's format, asks for a converter if that differs from the
 * source format, starts the analyser and only then the consumer thread, which publishes a partial
 * for each result until the results end or fail. finish ends the input, finalises and joins that
 * thread; the destructor calls it too, so the thread can't outlive the session.
 */
#include "Transcription/AppleSpeechSession.h"

#include "Logging/AppLog.h"

#include <cmath>
#include <limits>
#include <pthread.h>

namespace wf {

// A value other than formatUnavailable is reported as allocationFailed, so a new enumerator needs
// its own branch here.
TranscriptionError toTranscriptionError(AppleSpeechSessionError error) {
    const QString name = error == AppleSpeechSessionError::formatUnavailable
                             ? QStringLiteral("formatUnavailable")
                             : QStringLiteral("allocationFailed");
    return TranscriptionError::other(
        QStringLiteral("AppleSpeechSessionError"),
        QStringLiteral("The operation could not be completed (AppleSpeechSessionError.") + name +
            QLatin1Char(')'));
}

TranscriptionError toTranscriptionError(const SpeechAnalyzerError& error) {
    return TranscriptionError::other(error.typeName, error.description);
}

TranscriptionExpected<std::shared_ptr<AppleSpeechSession>>
AppleSpeechSession::create(const std::shared_ptr<SpeechAnalyzerPlatform>& platform, const QString& locale) {
    auto analyzer = platform->makeAnalyzer(locale);
    if (!analyzer) {
        return std::unexpected(toTranscriptionError(analyzer.error()));
    }
    std::shared_ptr<AppleSpeechSession> session(new AppleSpeechSession());
    session->analyzer_ = std::move(*analyzer);
    session->analyzerFormat_ = session->analyzer_->bestAvailableAudioFormat();
    // converter_ stays empty when the formats match or the analyser names none; append then hands
    // the samples over in the source format.
    if (session->analyzerFormat_ && *session->analyzerFormat_ != session->sourceFormat_) {
        session->converter_ = platform->makeConverter(session->sourceFormat_, *session->analyzerFormat_);
    }
    if (auto started = session->analyzer_->start(); !started) {
        return std::unexpected(toTranscriptionError(started.error()));
    }
    // The thread gets a raw pointer, because a shared_ptr held by it would keep the session alive
    // and hold back the destructor that ends and joins it.
    session->consumer_ = std::thread([raw = session.get()] { raw->consumeResults(); });
    return session;
}

AppleSpeechSession::~AppleSpeechSession() {
    finish();
}

void AppleSpeechSession::consumeResults() {
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), "wf.speech.rslt");
    QString confirmed;
    while (auto next = analyzer_->nextResult()) {
        if (!*next) {
            AppLog::emit(AppLog::Category::transcribe, AppLog::Level::error,
                         QStringLiteral("apple-speech results stream error"),
                         QStringLiteral("appleSpeech.session.results.error"), {}, std::nullopt,
                         LogError{next->error().typeName, next->error().description});
            break;
        }
        const SpeechTranscriberResult& result = **next;
        // Only final results extend `confirmed`; others replace each other. After a final "Guten
        // Tag", the results "wie" and "wie geht" publish "Guten Tag wie" and then "Guten Tag wie
        // geht", both built on the same confirmed text.
        const QString text = combineSegments(confirmed, result.text.trimmed());
        if (result.isFinal) {
            confirmed = text;
        }
        partials_.publish({text, result.isFinal, audioEndMs(result.audioEndSeconds)});
    }
    // Reached after an error as well, so the partials are ended in either case.
    partials_.end();
}

QString AppleSpeechSession::combineSegments(const QString& confirmed, const QString& segment) {
    if (confirmed.isEmpty()) {
        return segment;
    }
    if (segment.isEmpty()) {
        return confirmed;
    }
    return confirmed + QLatin1Char(' ') + segment;
}

std::int64_t AppleSpeechSession::audioEndMs(double seconds) {
    const double ms = std::round(seconds * 1000.0); // halves away from zero
    // NaN, infinity and values near the int64_t limit of about 9.22e18 become 0, since converting
    // an out-of-range double is undefined.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18) {
        return 0;
    }
    return static_cast<std::int64_t>(ms);
}

// Scales the frame count by the rate ratio: 1000 frames at 44100 Hz give 2756.25, which the cast
// cuts to 2756 before the headroom is added.
std::uint64_t AppleSpeechSession::outputCapacity(double analyzerRate, std::uint64_t frames) {
    const double scaled = analyzerRate / 16000.0 * static_cast<double>(frames);
    return static_cast<std::uint64_t>(scaled) + converterHeadroomFrames;
}

std::optional<std::vector<float>> AppleSpeechSession::makeBuffer(std::span<const float> samples) {
    if (samples.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    if (!converter_ || !analyzerFormat_) {
        return std::vector<float>(samples.begin(), samples.end());
    }
    const std::uint64_t capacity = outputCapacity(analyzerFormat_->sampleRate, samples.size());
    if (capacity > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    auto converted = converter_->convert(samples, static_cast<std::uint32_t>(capacity));
    if (!converted) {
        // The converter can also fail without giving an error; append's own warning then is the
        // only trace of the lost chunk.
        if (converted.error()) {
            AppLog::emit(AppLog::Category::transcribe, AppLog::Level::warning,
                         QStringLiteral("apple-speech convert failed"),
                         QStringLiteral("appleSpeech.session.convert.fail"), {}, std::nullopt,
                         LogError{converted.error()->typeName, converted.error()->description});
        }
        return std::nullopt;
    }
    return std::move(*converted);
}

std::optional<StreamingPartial> AppleSpeechSession::nextPartial(std::stop_token stop) {
    return partials_.next(stop);
}

void AppleSpeechSession::append(std::span<const float> samples) {
    if (samples.empty()) {
        return;
    }
    auto buffer = makeBuffer(samples);
    if (!buffer) {
        AppLog::emit(AppLog::Category::transcribe, AppLog::Level::warning,
                     QStringLiteral("apple-speech buffer-alloc failed"),
                     QStringLiteral("appleSpeech.session.append.fail"),
                     {{QStringLiteral("frames"), QString::number(static_cast<qulonglong>(samples.size()))}});
        return;
    }
    // After finish() the analyser's input has ended and ignores the buffer.
    analyzer_->enqueue(std::move(*buffer), analyzerFormat_ && converter_ ? *analyzerFormat_ : sourceFormat_);
}

void AppleSpeechSession::finish() {
    {
        // The flag is set under the lock, so only the first caller shuts the session down; the
        // lock is released before the join, which may wait.
        std::lock_guard lock(finishMutex_);
        if (finished_) {
            return;
        }
        finished_ = true;
    }
    // The input has to end before it can be finalised to its end, and joining comes last so that
    // the consumer can still publish the results this brings. A failed finalisation is logged and
    // the join still follows.
    analyzer_->endInput();
    if (auto finalized = analyzer_->finalizeThroughEndOfInput(); !finalized) {
        AppLog::emit(AppLog::Category::transcribe, AppLog::Level::warning,
                     QStringLiteral("apple-speech finalize failed"),
                     QStringLiteral("appleSpeech.session.finalize.fail"), {}, std::nullopt,
                     LogError{finalized.error().typeName, finalized.error().description});
    }
    // There is no thread to join when start() failed in create and the destructor brought us here.
    if (consumer_.joinable()) {
        consumer_.join();
    }
}

} // namespace wf
