#pragma once

#include "Transcription/ParakeetRecognizer.h"
#include "Transcription/TranscriptionEngine.h"

#include <future>
#include <mutex>

namespace wf {

// Runs the Parakeet TDT 0.6B v3 model (the default local engine). Building it
// loads nothing; the first transcription proves that the folder holds exactly
// the pinned bundle (its digest), opens the model and keeps it for later calls.
// The initial prompt is ignored; the text comes back trimmed.
//
// Threads: any; calls block their caller. Concurrent first calls share one
// load; transcriptions on the loaded model run one at a time.
class ParakeetEngine final : public TranscriptionEngine {
public:
    ParakeetEngine(QString cacheDirectory, QString displayName, QString expectedBundleHash);

    QString displayName() const override { return displayName_; }
    const QString& cacheDirectory() const { return cacheDirectory_; }

    TranscriptionExpected<TranscriptionResult> transcribe(std::span<const float> samples,
                                                          const std::optional<QString>& initialPrompt,
                                                          std::stop_token stop) override;
    // Forgets the loaded model and any load in progress (which runs on for its
    // own caller); never fails.
    TranscriptionExpected<void> reset() override;

    // The loaded model, absent before the first successful load and after `reset`.
    std::shared_ptr<ParakeetRecognizer> loadedRecognizer() const;

private:
    using LoadResult = TranscriptionExpected<std::shared_ptr<ParakeetRecognizer>>;

    LoadResult ensureLoaded();
    LoadResult buildManager();

    const QString displayName_;
    const QString cacheDirectory_;
    const QString expectedBundleHash_;

    mutable std::mutex mutex_;
    std::shared_ptr<ParakeetRecognizer> asr_;
    struct LoadTask {
        std::uint64_t id = 0;
        std::shared_future<LoadResult> outcome;
    };
    std::optional<LoadTask> loadTask_; // present while a load runs
    std::uint64_t nextLoadId_ = 1;
};

} // namespace wf
