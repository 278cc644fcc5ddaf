/*
 * Supplies the dictation with its sound playback and with a capture-loss source that forwards to
 * the concrete audio recorder.
 */
#include "Bootstrap/FeedbackAssembly.h"

#include "AudioStack/AudioRecorder.h"
#include "AudioStack/SoundFeedback.h"

namespace wf::FeedbackAssembly {

namespace {

class RecorderCaptureLoss final : public CaptureLossReporting {
public:
    explicit RecorderCaptureLoss(std::shared_ptr<AudioRecorder> recorder)
        : recorder_(std::move(recorder)) {}
    void setOnCaptureLost(std::function<void()> callback) override {
        // Held weakly, so the adapter does not keep the recorder alive; once it is gone, a new
        // callback is dropped.
        if (auto recorder = recorder_.lock()) {
            recorder->setOnCaptureLost(std::move(callback));
        }
    }

private:
    std::weak_ptr<AudioRecorder> recorder_;
};

} // namespace

std::shared_ptr<SoundPlayback> makeSounds(const std::function<std::shared_ptr<SoundPlayer>()>& makePlayer) {
    return std::make_shared<SoundFeedback>(makePlayer ? makePlayer() : makeCanberraSoundPlayer());
}

std::shared_ptr<CaptureLossReporting> captureLoss(const std::shared_ptr<AudioRecording>& recorder) {
    // Only the concrete recorder can report capture loss, so another implementation, or a null
    // pointer, gives no reporter.
    auto concrete = std::dynamic_pointer_cast<AudioRecorder>(recorder);
    if (!concrete) {
        return nullptr;
    }
    return std::make_shared<RecorderCaptureLoss>(std::move(concrete));
}

} // namespace wf::FeedbackAssembly
