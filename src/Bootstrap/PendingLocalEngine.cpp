/*
 * Keeps a slot for one engine, filled once, and forwards engine calls to it. A mutex guards the
 * slot, and a condition variable wakes waiting transcriptions when it is filled. Transcribing
 * blocks until then, while naming, resetting and replacing look at the slot once and take a
 * fallback when it is empty.
 */
#include "Bootstrap/PendingLocalEngine.h"

namespace wf {

PendingLocalEngine::PendingLocalEngine(LocalSTTEngine kind)
    : kind_(kind) {}

void PendingLocalEngine::fulfil(TranscriptionEnginePtr engine) {
    if (!engine) {
        return;
    }
    {
        std::lock_guard lock(lock_);
        if (engine_) {
            return;
        }
        engine_ = std::move(engine);
    }
    ready_.notify_all();
}

TranscriptionEnginePtr PendingLocalEngine::engine() const {
    std::lock_guard lock(lock_);
    return engine_;
}

TranscriptionEnginePtr PendingLocalEngine::awaitEngine(std::stop_token stop) const {
    std::unique_lock lock(lock_);
    // The predicate is checked before sleeping, so an engine that is already there is returned at
    // once, even when a stop has been requested.
    ready_.wait(lock, stop, [this] { return engine_ != nullptr; });
    return engine_;
}

QString PendingLocalEngine::displayName() const {
    if (auto built = engine()) {
        return built->displayName();
    }
    return wf::displayName(kind_);
}

TranscriptionExpected<TranscriptionResult>
PendingLocalEngine::transcribe(std::span<const float> samples, const std::optional<QString>& initialPrompt,
                               std::stop_token stop) {
    const auto built = awaitEngine(stop);
    if (!built) {
        return std::unexpected(TranscriptionError::cancelled());
    }
    // The lock is released by now, so a long transcription does not block the other calls.
    return built->transcribe(samples, initialPrompt, stop);
}

TranscriptionExpected<void> PendingLocalEngine::reset() {
    const auto built = engine();
    return built ? built->reset() : TranscriptionExpected<void>{};
}

void PendingLocalEngine::replaceAfterHang() {
    if (const auto built = engine()) {
        built->replaceAfterHang();
    }
}

} // namespace wf
