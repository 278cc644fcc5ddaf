/*
 * Imitates live transcription with a batch recogniser by running it again and again over all audio
 * recorded so far. Callers append samples to a shared buffer, and a preview thread sleeps, copies
 * the buffer, transcribes the copy and publishes the text as a non-final partial. Finishing stops
 * and joins that thread, optionally runs one last batch for the final partial, and then ends the
 * partials. Two stop signals are kept apart: one ends the preview loop, the other abandons a batch
 * in progress.
 */
#include "Transcription/PseudoLiveBatchSession.h"

#include "Logging/AppLog.h"

#include <algorithm>
#include <pthread.h>

namespace wf {
namespace {

using namespace std::chrono_literals;

constexpr auto kMinimumPause = 1500ms;
constexpr double kPauseFactor = 0.1;

QString decimal(std::size_t value) {
    return QString::number(static_cast<qulonglong>(value));
}

} // namespace

PseudoLiveBatchSession::PseudoLiveBatchSession(QString locale, BatchOperation batch,
                                               IntervalOperation interval,
                                               std::shared_ptr<PreviewClock> clock)
    : shared_(std::make_shared<Shared>())
    , locale_(std::move(locale))
    , batch_(std::move(batch)) {
    // Started in the body, once the other members are initialised. The loop is static and receives
    // copies and the shared state, so it does not touch the session object itself.
    previewThread_ = std::jthread(&PseudoLiveBatchSession::previewLoop, shared_, locale_, batch_,
                                  std::move(interval), std::move(clock));
}

// Unlike finishing, destruction also cancels a running batch through the abandon token, so the
// join need not wait for a full transcription if the batch honours it.
PseudoLiveBatchSession::~PseudoLiveBatchSession() {
    // A released session takes its preview worker with it.
    shared_->abandon.request_stop();
    previewThread_.request_stop();
    if (previewThread_.joinable()) {
        previewThread_.join();
    }
    shared_->partials.end();
}

// A tenth of the audio's length, but at least 1.5 seconds, so pauses grow as each run gets longer.
// For 10 seconds of audio the tenth is 1 second and is raised to 1.5; for 30 seconds the pause is
// 3 seconds. The two meet at 15 seconds.
std::chrono::nanoseconds PseudoLiveBatchSession::previewInterval(std::size_t sampleCount) {
    const double seconds = static_cast<double>(sampleCount) / static_cast<double>(sampleRate) * kPauseFactor;
    const auto scaled =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    return std::max<std::chrono::nanoseconds>(kMinimumPause, scaled);
}

std::int64_t PseudoLiveBatchSession::audioEndMs(std::size_t sampleCount) {
    // Multiplies before dividing to keep the milliseconds: half a second of samples gives 500,
    // where dividing first would give 0. Fractions of a millisecond are cut off.
    return static_cast<std::int64_t>(sampleCount) * 1000 / sampleRate;
}

void PseudoLiveBatchSession::previewLoop(std::stop_token stop, std::shared_ptr<Shared> shared, QString locale,
                                         BatchOperation batch, IntervalOperation interval,
                                         std::shared_ptr<PreviewClock> clock) {
    pthread_setname_np(pthread_self(), "wf.preview");
    std::size_t covered = 0;
    std::size_t failures = 0;
    while (!stop.stop_requested()) {
        // The pause depends on the audio covered by the last run, which is 0 at first. The stop is
        // checked again afterwards because a clock may report a full pause just as the stop
        // arrives.
        if (!clock->sleepFor(interval(covered), stop) || stop.stop_requested()) {
            return;
        }
        std::vector<float> copy;
        {
            // Copies under the lock and transcribes outside it, so appending waits only for the
            // copy and not for a batch.
            std::lock_guard lock(shared->audioMutex);
            copy = shared->audio;
        }
        // The buffer only grows, so an equal size means nothing new was recorded and a run would
        // repeat the last one.
        if (copy.size() <= covered) {
            continue;
        }
        // A run in progress completes even when finishing begins meanwhile.
        const auto result = batch(copy, locale, shared->abandon.get_token());
        if (result) {
            if (failures > 0) {
                AppLog::emit(AppLog::Category::transcribe, AppLog::Level::info,
                             QStringLiteral("apple-speech preview recovered"),
                             QStringLiteral("appleSpeech.preview.recovered"),
                             {{QStringLiteral("failedRuns"), decimal(failures)}});
            }
            if (!result->isEmpty()) {
                shared->partials.publish({*result, false, audioEndMs(copy.size())});
            }
            failures = 0;
        } else {
            ++failures;
            // Logs failures 1, 10, 20 and so on of an unbroken series, so a lasting fault does not
            // flood the log. A success resets the count.
            if (failures == 1 || failures % 10 == 0) {
                AppLog::emit(AppLog::Category::transcribe, AppLog::Level::warning,
                             QStringLiteral("apple-speech preview batch failed"),
                             QStringLiteral("appleSpeech.preview.batch.fail"),
                             {{QStringLiteral("consecutive"), decimal(failures)},
                              {QStringLiteral("frames"), decimal(copy.size())}},
                             std::nullopt, result.error().logError());
            }
        }
        // Also after a failure: the same audio is not run again.
        covered = copy.size();
    }
}

std::optional<StreamingPartial> PseudoLiveBatchSession::nextPartial(std::stop_token stop) {
    return shared_->partials.next(stop);
}

void PseudoLiveBatchSession::append(std::span<const float> samples) {
    if (samples.empty()) {
        return;
    }
    std::lock_guard lock(shared_->audioMutex);
    shared_->audio.insert(shared_->audio.end(), samples.begin(), samples.end());
}

void PseudoLiveBatchSession::finish() {
    finish(true);
}

void PseudoLiveBatchSession::finishWithoutFinalResult() {
    finish(false);
}

// Only the first call does the work, and its choice about the final batch stands. Later calls
// return at once, even while the first is still busy.
void PseudoLiveBatchSession::finish(bool runFinalBatch) {
    {
        std::lock_guard lock(finishMutex_);
        if (finishing_) {
            return;
        }
        finishing_ = true;
    }
    // The preview thread must be gone before the final run, or a late preview could be published
    // after the final partial.
    previewThread_.request_stop();
    if (previewThread_.joinable()) {
        previewThread_.join();
    }
    std::vector<float> copy;
    {
        std::lock_guard lock(shared_->audioMutex);
        copy = shared_->audio;
    }
    // With no audio, or when no final result is wanted, the partials end without a final one; the
    // same happens if the batch fails or returns empty text.
    if (runFinalBatch && !copy.empty()) {
        const auto result = batch_(copy, locale_, shared_->abandon.get_token());
        if (!result) {
            AppLog::emit(AppLog::Category::transcribe, AppLog::Level::error,
                         QStringLiteral("apple-speech final preview batch failed"),
                         QStringLiteral("appleSpeech.preview.final.fail"),
                         {{QStringLiteral("frames"), decimal(copy.size())}}, std::nullopt,
                         result.error().logError());
        } else if (!result->isEmpty()) {
            shared_->partials.publish({*result, true, audioEndMs(copy.size())});
        }
    }
    shared_->partials.end();
}

} // namespace wf
