/*
 * Loads the Parakeet model on demand and runs recordings through it, logging the start, outcome
 * and duration of both steps. A transcription first goes through ensureLoaded, which returns the
 * kept model, waits for a load already running or performs one itself through buildManager. The
 * model and the running load are shared state under one mutex, which is held neither while a model
 * loads nor while audio is transcribed. A reset therefore does not have to wait for either.
 */
#include "Transcription/ParakeetEngine.h"

#include "Models/ExpectedModelHashes.h"
#include "Models/ParakeetModelDownloader.h"
#include "Text/Graphemes.h"
#include "Transcription/ParakeetBundleLoader.h"

#include <chrono>

namespace wf {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t elapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

const QString kEngine = QStringLiteral("engine");
const QString kParakeet = QStringLiteral("parakeet");

void log(AppLog::Level level, const char* message, const char* event, const LogMeta& meta,
         std::optional<std::int64_t> durationMs = std::nullopt) {
    AppLog::emit(AppLog::Category::transcribe, level, QString::fromLatin1(message),
                 QString::fromLatin1(event), meta, durationMs);
}

void logFailure(const char* message, const char* event, const LogMeta& meta, std::int64_t durationMs,
                const TranscriptionError& error) {
    AppLog::emit(AppLog::Category::transcribe, AppLog::Level::error, QString::fromLatin1(message),
                 QString::fromLatin1(event), meta, durationMs, error.logError());
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

ParakeetEngine::ParakeetEngine(QString cacheDirectory, QString displayName, QString expectedBundleHash)
    : displayName_(std::move(displayName))
    , cacheDirectory_(std::move(cacheDirectory))
    , expectedBundleHash_(std::move(expectedBundleHash)) {}

// Returns a counted reference, so the model outlives a reset for as long as the caller holds it.
std::shared_ptr<ParakeetRecognizer> ParakeetEngine::loadedRecognizer() const {
    std::lock_guard guard(mutex_);
    return asr_;
}

TranscriptionExpected<TranscriptionResult> ParakeetEngine::transcribe(std::span<const float> samples,
                                                                      const std::optional<QString>&,
                                                                      std::stop_token stop) {
    const auto start = Clock::now();
    const QString sampleCount = QString::number(samples.size());
    log(AppLog::Level::info, "parakeet transcribe begin", "transcribe.begin",
        {{kEngine, kParakeet},
         {QStringLiteral("samples"), sampleCount},
         {QStringLiteral("wasLoaded"), boolText(loadedRecognizer() != nullptr)}});

    // Shared exit for load and transcription errors. The duration runs from the start of the call,
    // so it includes any time spent loading or waiting for another caller's load.
    auto fail = [&](const TranscriptionError& error) -> TranscriptionExpected<TranscriptionResult> {
        logFailure("parakeet transcribe failed", "transcribe.fail",
                   {{kEngine, kParakeet}, {QStringLiteral("samples"), sampleCount}}, elapsedMs(start), error);
        return std::unexpected(error);
    };

    auto recognizer = ensureLoaded();
    if (!recognizer) {
        return fail(recognizer.error());
    }
    auto text = (*recognizer)->transcribe(samples, stop);
    if (!text) {
        return fail(text.error());
    }
    // Trimmed before counting, so the logged length matches the returned text; the text itself is
    // not logged.
    const QString trimmed = text->trimmed();
    log(AppLog::Level::info, "parakeet transcribe ok", "transcribe.ok",
        {{kEngine, kParakeet}, {QStringLiteral("textChars"), QString::number(Graphemes::count(trimmed))}},
        elapsedMs(start));
    return TranscriptionResult{trimmed, displayName_, false};
}

// Gives each caller the kept model or the outcome of one load. A failure is handed to those who
// waited for it but is not kept, so the next call tries again.
ParakeetEngine::LoadResult ParakeetEngine::ensureLoaded() {
    std::promise<LoadResult> promise;
    std::uint64_t ours = 0;
    {
        std::unique_lock guard(mutex_);
        if (asr_) {
            return asr_;
        }
        if (loadTask_) {
            // The future is copied under the lock because a reset may discard loadTask_ at any
            // moment. The lock must be released before waiting: the loading thread needs it to
            // store its result, so holding it here would deadlock.
            auto running = loadTask_->outcome;
            guard.unlock();
            return running.get();
        }
        // The id tells a load whether loadTask_ is still its own. If load 1 is running when a
        // reset comes and another caller starts load 2, load 1 finds id 2 at its end and leaves
        // the entry alone.
        ours = nextLoadId_++;
        loadTask_ = LoadTask{ours, promise.get_future().share()};
    }
    // Runs without the lock, since hashing and opening the model take long and other callers must
    // be able to reach the waiting branch meanwhile.
    LoadResult result = buildManager();
    {
        std::lock_guard guard(mutex_);
        if (result) {
            asr_ = *result;
        }
        // A reset meanwhile may have let another caller start its own load; that one stays.
        if (loadTask_ && loadTask_->id == ours) {
            loadTask_.reset();
        }
    }
    // Wakes the waiters after the state is updated, so a caller arriving from now on no longer
    // finds this finished load.
    promise.set_value(result);
    return result;
}

// Verifies the bundle digest before the model file is opened, so a folder with other contents
// never reaches the library. This happens on each load, not on each transcription.
ParakeetEngine::LoadResult ParakeetEngine::buildManager() {
    const auto start = Clock::now();
    log(AppLog::Level::info, "parakeet ensureLoaded begin", "transcribe.load.begin",
        {{kEngine, kParakeet}, {QStringLiteral("cacheDir"), cacheDirectory_}});

    auto fail = [&](const TranscriptionError& error) -> LoadResult {
        logFailure("parakeet ensureLoaded failed", "transcribe.load.fail", {{kEngine, kParakeet}},
                   elapsedMs(start), error);
        return std::unexpected(error);
    };

    const auto hashStart = Clock::now();
    const auto digest = ParakeetModelDownloader::computeBundleHash(
        cacheDirectory_, ExpectedModelHashes::parakeetTopLevelEntries());
    if (!digest) {
        return fail(TranscriptionError::other(QStringLiteral("ModelDownloadError"), digest.error()));
    }
    if (*digest != expectedBundleHash_) {
        // The first 12 characters of each digest are enough to compare them in the log.
        log(AppLog::Level::error, "parakeet bundle hash mismatch", "transcribe.load.integrity",
            {{kEngine, kParakeet},
             {QStringLiteral("expected"), expectedBundleHash_.left(12)},
             {QStringLiteral("observed"), digest->left(12)}},
            elapsedMs(hashStart));
        return fail(TranscriptionError::parakeetBundleIntegrityFailed());
    }
    log(AppLog::Level::info, "parakeet bundle verified", "transcribe.load.verified", {{kEngine, kParakeet}},
        elapsedMs(hashStart));

    auto recognizer = ParakeetBundleLoader::load(cacheDirectory_);
    if (!recognizer) {
        return fail(recognizer.error());
    }
    log(AppLog::Level::info, "parakeet ensureLoaded ok", "transcribe.load.ok", {{kEngine, kParakeet}},
        elapsedMs(start));
    return recognizer;
}

TranscriptionExpected<void> ParakeetEngine::reset() {
    // Declared outside the locked block so that, if this is the last reference, the model is freed
    // after the mutex is released. A transcription still running holds its own reference and
    // finishes on the old model.
    std::shared_ptr<ParakeetRecognizer> previous;
    {
        std::lock_guard guard(mutex_);
        log(AppLog::Level::notice, "parakeet reset", "transcribe.reset.done",
            {{kEngine, kParakeet}, {QStringLiteral("wasLoaded"), boolText(asr_ != nullptr)}});
        loadTask_.reset();
        previous = std::exchange(asr_, nullptr);
    }
    return {};
}

} // namespace wf
