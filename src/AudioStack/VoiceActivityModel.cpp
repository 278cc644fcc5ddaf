/*
 * Wraps a whisper.cpp voice-activity context. load first makes sure a ggml CPU backend is present,
 * then opens the model file and hands the context to an object that frees it; windowProbabilities
 * runs the network and copies the scores out. Failures come back as texts, and silence about
 * samples is not one of them: empty input gives an empty list.
 */
#include "AudioStack/VoiceActivityModel.h"

#include "Platform/GgmlCpuBackend.h"

#include <whisper.h>

#include <algorithm>
#include <climits>
#include <exception>

namespace wf {
namespace {

class WhisperVoiceActivityModel final : public VoiceActivityModel {
public:
    explicit WhisperVoiceActivityModel(whisper_vad_context* context)
        : context_(context) {}
    ~WhisperVoiceActivityModel() override { whisper_vad_free(context_); }
    // A copy would free the same context a second time in its destructor.
    WhisperVoiceActivityModel(const WhisperVoiceActivityModel&) = delete;
    WhisperVoiceActivityModel& operator=(const WhisperVoiceActivityModel&) = delete;

    std::expected<std::vector<float>, QString> windowProbabilities(std::span<const float> samples) override {
        if (samples.empty()) {
            return std::vector<float>{};
        }
        // The library takes the sample count as an int. At 16 kHz, INT_MAX samples are about 37
        // hours.
        if (samples.size() > static_cast<std::size_t>(INT_MAX)) {
            return std::unexpected(QStringLiteral("recording too long for the voice-activity model"));
        }
        if (!whisper_vad_detect_speech(context_, samples.data(), static_cast<int>(samples.size()))) {
            return std::unexpected(QStringLiteral("whisper_vad_detect_speech failed"));
        }
        const int count = whisper_vad_n_probs(context_);
        const float* probs = whisper_vad_probs(context_);
        if (count <= 0 || probs == nullptr) {
            return std::vector<float>{};
        }
        // Copied because the scores live in the context, where the next detection replaces them.
        return std::vector<float>(probs, probs + count);
    }

private:
    whisper_vad_context* context_;
};

} // namespace

std::expected<std::unique_ptr<VoiceActivityModel>, QString>
VoiceActivityModel::load(const QString& modelPath) {
    // Checked before the model is opened, so a missing backend is reported with its folder and not
    // as a broken model file.
    if (const GgmlCpuBackend& cpu = GgmlCpuBackend::load(); !cpu.loaded) {
        return std::unexpected(QStringLiteral("no ggml CPU backend could be loaded from ") +
                               QString::fromStdString(cpu.folder));
    }
    whisper_vad_context_params params = whisper_vad_default_context_params();
    // The network is tiny and runs window by window: one thread avoids
    // synchronisation costs that dominate (badly so on a busy machine).
    params.n_threads = 1;
    params.use_gpu = false;
    whisper_vad_context* context = nullptr;
    // Loading can fail by an exception or by a null context; both end as an error text.
    try {
        context = whisper_vad_init_from_file_with_params(modelPath.toLocal8Bit().constData(), params);
    } catch (const std::exception& error) {
        return std::unexpected(QStringLiteral("whisper_vad_init_from_file_with_params failed for ") +
                               modelPath + QStringLiteral(": ") + QString::fromLocal8Bit(error.what()));
    }
    if (context == nullptr) {
        return std::unexpected(QStringLiteral("whisper_vad_init_from_file_with_params failed for ") +
                               modelPath);
    }
    return std::make_unique<WhisperVoiceActivityModel>(context);
}

} // namespace wf
