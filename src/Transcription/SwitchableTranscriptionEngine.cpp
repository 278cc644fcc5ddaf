/*
 * Forwards transcription calls to an engine that can be exchanged while calls are running. The
 * lock covers only the pointer and the recovery callback; `transcribe()` and `reset()` work on
 * their own copy of the pointer, so a long call does not hold up `replace()`.
 */
#include "Transcription/SwitchableTranscriptionEngine.h"

#include <utility>

namespace wf {

SwitchableTranscriptionEngine::SwitchableTranscriptionEngine(TranscriptionEnginePtr initial)
    : current_(std::move(initial)) {}

void SwitchableTranscriptionEngine::replace(TranscriptionEnginePtr engine) {
    TranscriptionEnginePtr previous;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(current_, std::move(engine));
    }
    // `previous` is released here, outside the lock: its destructor may free a model.
}

TranscriptionEnginePtr SwitchableTranscriptionEngine::currentEngine() const {
    std::lock_guard guard(lock_);
    return current_;
}

void SwitchableTranscriptionEngine::setHangRecovery(HangRecovery recovery) {
    std::lock_guard guard(lock_);
    hangRecovery_ = std::move(recovery);
}

SwitchableTranscriptionEngine::HangRecovery SwitchableTranscriptionEngine::hangRecovery() const {
    std::lock_guard guard(lock_);
    return hangRecovery_;
}

QString SwitchableTranscriptionEngine::displayName() const {
    std::lock_guard guard(lock_);
    return current_->displayName();
}

TranscriptionExpected<TranscriptionResult>
SwitchableTranscriptionEngine::transcribe(std::span<const float> samples,
                                          const std::optional<QString>& initialPrompt, std::stop_token stop) {
    // The returned pointer lives until the call ends, so an engine replaced meanwhile stays alive
    // and finishes this call; the next call gets the new one.
    return currentEngine()->transcribe(samples, initialPrompt, std::move(stop));
}

TranscriptionExpected<void> SwitchableTranscriptionEngine::reset() {
    return currentEngine()->reset();
}

void SwitchableTranscriptionEngine::replaceAfterHang() {
    // Copied out and run without the lock, so the callback may itself call `replace()`. With no
    // callback set, nothing happens.
    if (auto recovery = hangRecovery()) {
        recovery();
    }
}

} // namespace wf
