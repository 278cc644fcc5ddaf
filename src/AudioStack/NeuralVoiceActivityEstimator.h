#pragma once

#include "AudioStack/VoiceActivityEstimating.h"
#include "AudioStack/VoiceActivityModel.h"
#include "Foundation/SerialQueue.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace wf {

// The voice-activity estimator on the Silero model (whisper.cpp). The model
// is optional: while it is missing, or when it fails to load or to run, every
// estimate is absent ("RMS-only": only the silence test applies).
//
// Operations run one at a time on the estimator's own queue "wf.vad"; the
// public calls block their caller until done and may come from any thread.
// The model is loaded on first use and kept; `reloadModel()` makes the next
// use read the model folder again (a model installed, replaced or removed
// meanwhile).
class NeuralVoiceActivityEstimator final : public VoiceActivityEstimating {
public:
    static constexpr const char* modelFileName = "ggml-silero-v6.2.0.bin";
    static constexpr const char* markerFileName = ".verified";
    // A chunk is 256 ms: eight windows of 512 samples; its probability is
    // the highest of its windows, and it counts as voice from this value on.
    static constexpr std::size_t windowsPerChunk = 8;
    static constexpr float voiceActiveThreshold = 0.85f;

    using ModelLoader =
        std::function<std::expected<std::unique_ptr<VoiceActivityModel>, QString>(const QString& modelPath)>;

    struct Chunk {
        float probability = 0.0f;
        bool voiceActive = false;
        bool operator==(const Chunk&) const = default;
    };

    // `modelDirectory`: Paths::vadModelDir() in the product. Touches no file.
    explicit NeuralVoiceActivityEstimator(QString modelDirectory,
                                          ModelLoader loader = &VoiceActivityModel::load);
    ~NeuralVoiceActivityEstimator() override;

    std::optional<float> maxSpeechProbability(std::span<const float> samples) override;

    // Drops the loaded model (or the failed attempt): the next estimate loads
    // the model folder as it is then. Returns at once; any thread.
    void reloadModel();
    std::optional<VoiceActivitySummary> summary(std::span<const float> samples) override;

    // Window probabilities grouped into chunks (the last chunk may hold fewer windows).
    static std::vector<Chunk> chunksFromWindows(std::span<const float> windowProbabilities);
    // The summary of a recording's chunks; absent for no chunks (no verdict).
    static std::optional<VoiceActivitySummary> summarize(std::span<const Chunk> chunks);

private:
    void ensureLoaded();
    std::optional<std::vector<Chunk>> process(std::span<const float> samples);

    QString modelDirectory_;
    ModelLoader loader_;
    std::unique_ptr<VoiceActivityModel> model_;
    bool loadAttempted_ = false;
    SerialQueue queue_{"de.talvik.wortfunk.vad"}; // last: joined before the model goes
};

} // namespace wf
