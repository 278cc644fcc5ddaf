#pragma once

#include "Transcription/TranscriptionEngine.h"

#include <functional>
#include <mutex>

namespace wf {

// The one engine object the dictation pipeline holds for the life of the
// process. The engine inside is exchanged (settings change, finished model
// download, hang) without the pipeline noticing. Any thread; the lock guards
// only the two fields and is never held across an engine call.
class SwitchableTranscriptionEngine final : public TranscriptionEngine {
public:
    // Blocking action that builds and installs a fresh engine after a hang.
    using HangRecovery = std::function<void()>;

    explicit SwitchableTranscriptionEngine(TranscriptionEnginePtr initial);

    // New calls go to `engine`; calls already running stay on the old one.
    void replace(TranscriptionEnginePtr engine);
    TranscriptionEnginePtr currentEngine() const;

    void setHangRecovery(HangRecovery recovery);
    HangRecovery hangRecovery() const;

    // The current engine's name, read while the lock is held.
    QString displayName() const override;
    TranscriptionExpected<TranscriptionResult> transcribe(std::span<const float> samples,
                                                          const std::optional<QString>& initialPrompt,
                                                          std::stop_token stop) override;
    TranscriptionExpected<void> reset() override;
    // Runs the installed hang-recovery action (outside the lock); nothing without one.
    void replaceAfterHang() override;

private:
    mutable std::mutex lock_;
    TranscriptionEnginePtr current_;
    HangRecovery hangRecovery_;
};

} // namespace wf
