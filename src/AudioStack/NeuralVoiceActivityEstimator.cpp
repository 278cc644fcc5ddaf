/*
 * Estimates how likely a recording contains speech by running a model over it and condensing the
 * window probabilities into chunks, then into one summary. Both public estimates go through the
 * queue into the same processing step, which loads the model on demand, so the model and the load
 * flag are touched on that queue alone. A missing model, a failed run and an empty result all come
 * back as an absent value, which callers must keep apart from a probability of 0.
 */
#include "AudioStack/NeuralVoiceActivityEstimator.h"

#include "Logging/AppLog.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <fmt/format.h>

namespace wf {
namespace {

void logLine(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::transcribe, level, message);
}

} // namespace

NeuralVoiceActivityEstimator::NeuralVoiceActivityEstimator(QString modelDirectory, ModelLoader loader)
    : modelDirectory_(std::move(modelDirectory))
    , loader_(std::move(loader)) {}

NeuralVoiceActivityEstimator::~NeuralVoiceActivityEstimator() = default;

void NeuralVoiceActivityEstimator::ensureLoaded() {
    // Runs on the queue only, so test-and-set needs no lock.
    if (loadAttempted_) {
        return;
    }
    // Set before the attempt, so a missing or broken model costs one try and one log line rather
    // than one per recording. Only reloadModel() clears it.
    loadAttempted_ = true;
    const QDir folder(modelDirectory_);
    const QString marker = folder.filePath(QString::fromLatin1(markerFileName));
    const QString modelFile = folder.filePath(QString::fromLatin1(modelFileName));
    // Both files must exist: a model file without its marker is treated as not installed and never
    // reaches the loader. Only the marker's presence is tested here, not its content.
    if (!QFileInfo::exists(marker) || !QFileInfo::exists(modelFile)) {
        logLine(AppLog::Level::info,
                QStringLiteral("vad model not installed/verified at %1 — gate stays RMS-only")
                    .arg(modelDirectory_));
        return;
    }
    auto loaded = loader_(modelFile);
    if (!loaded) {
        logLine(AppLog::Level::error, QStringLiteral("vad model load failed: %1").arg(loaded.error()));
        return;
    }
    model_ = std::move(*loaded);
    logLine(AppLog::Level::info, QStringLiteral("vad model loaded from verified path"));
}

void NeuralVoiceActivityEstimator::reloadModel() {
    // Queued rather than done in place, so a running estimate keeps its model until it ends. Flag
    // and model are reset together: with the flag left set, ensureLoaded() would return early and
    // every later estimate would be absent.
    queue_.async([this] {
        model_.reset();
        loadAttempted_ = false;
    });
}

std::optional<std::vector<NeuralVoiceActivityEstimator::Chunk>>
NeuralVoiceActivityEstimator::process(std::span<const float> samples) {
    ensureLoaded();
    if (!model_) {
        return std::nullopt;
    }
    auto windows = model_->windowProbabilities(samples);
    if (!windows) {
        logLine(AppLog::Level::error,
                QStringLiteral("vad process failed: %1 — RMS-only fallback").arg(windows.error()));
        return std::nullopt;
    }
    return chunksFromWindows(*windows);
}

std::optional<VoiceActivitySummary> NeuralVoiceActivityEstimator::summary(std::span<const float> samples) {
    // Capturing by reference, including the caller's span, works because sync() holds the caller
    // until the lambda has returned. An asynchronous call would need its own copy of the samples.
    return queue_.sync([&]() -> std::optional<VoiceActivitySummary> {
        const auto start = std::chrono::steady_clock::now();
        const auto chunks = process(samples);
        if (!chunks) {
            return std::nullopt;
        }
        if (chunks->empty()) {
            // No chunk is no evidence either way: the gate gives no verdict
            // rather than discarding the dictation as silent.
            logLine(AppLog::Level::info,
                    QStringLiteral("vad processed chunks=0 — sample too short or model returned empty"));
            return std::nullopt;
        }
        // The chunks are not empty here, so the summary is present and can be dereferenced below
        // without a check.
        const auto result = summarize(*chunks);
        const auto elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        logLine(AppLog::Level::info,
                QString::fromStdString(fmt::format(
                    "vad processed chunks={} maxProb={:.3f} voiceRatio={:.3f} in {} ms", chunks->size(),
                    result->maxProbability, result->voiceRatio.value_or(0.0f), elapsedMs)));
        return result;
    });
}

std::optional<float> NeuralVoiceActivityEstimator::maxSpeechProbability(std::span<const float> samples) {
    return queue_.sync([&]() -> std::optional<float> {
        const auto chunks = process(samples);
        if (!chunks || chunks->empty()) {
            return std::nullopt;
        }
        return summarize(*chunks)->maxProbability;
    });
}

std::vector<NeuralVoiceActivityEstimator::Chunk>
NeuralVoiceActivityEstimator::chunksFromWindows(std::span<const float> windowProbabilities) {
    std::vector<Chunk> chunks;
    // The last chunk takes what is left: 20 windows give chunks of 8, 8 and 4.
    for (std::size_t start = 0; start < windowProbabilities.size(); start += windowsPerChunk) {
        const auto end = std::min(windowProbabilities.size(), start + windowsPerChunk);
        float highest = 0.0f;
        for (std::size_t i = start; i < end; ++i) {
            // Clamping each window keeps a model value outside 0 to 1 from pushing the chunk, and
            // later the summary's maximum, out of range.
            highest = std::max(highest, std::clamp(windowProbabilities[i], 0.0f, 1.0f));
        }
        // One window is enough to mark the whole chunk as voice: seven windows at 0.1 and one at
        // 0.9 give a probability of 0.9, which reaches 0.85.
        chunks.push_back({highest, highest >= voiceActiveThreshold});
    }
    return chunks;
}

std::optional<VoiceActivitySummary> NeuralVoiceActivityEstimator::summarize(std::span<const Chunk> chunks) {
    if (chunks.empty()) {
        return std::nullopt;
    }
    float highest = 0.0f;
    std::size_t voiced = 0;
    for (const Chunk& chunk : chunks) {
        highest = std::max(highest, chunk.probability);
        voiced += chunk.voiceActive ? 1 : 0;
    }
    // The ratio counts chunks, not time, so a short last chunk weighs as much as a full one.
    // Chunks of 0.9, 0.2, 0.86 and 0.4 give a maximum of 0.9 and a ratio of 2 / 4 = 0.5.
    return VoiceActivitySummary{highest, static_cast<float>(voiced) / static_cast<float>(chunks.size())};
}

} // namespace wf
