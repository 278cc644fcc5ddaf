#pragma once

#include "Diagnostics/SystemInfo.h"
#include "Layer3/LlamaLoadStatus.h"
#include "PostProcessing/Smoothing/SmoothingBackend.h"
#include "PostProcessing/Smoothing/SystemPromptBuilders.h"
#include "WortfunkLlama/LlamaCancellation.h"
#include "WortfunkLlama/LlamaCompleting.h"
#include "WortfunkLlama/LlamaContext.h"
#include "WortfunkLlama/LlamaModelFootprint.h"

#include <QString>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

namespace wf {

// The Layer-3 backend of kind llamaCppQwen34B: the Qwen3-4B instruct model in
// process through a LlamaContext. The model is loaded lazily (first smooth or
// prepare) on the one process-wide load queue "de.osk.wortfunk.llama-context-load",
// so loads never overlap in the whole process; callers that arrive during a
// load wait for the same load. teardown() drops the model and abandons a
// running load.
//
// Before a load the model's need (weights, cache and compute buffer at the
// configured context) is held against what this process may still take of
// memory (MemAvailable, narrowed by its control group's limit): the largest
// context down to `minimumContextSize` that fits is loaded; when none fits,
// the load is refused with a German reason instead of risking the whole
// application to the kernel's out-of-memory killer. So is a load whose
// context, shrunk for memory, cannot hold the current system prompt and one
// dictation (`dictationTokens`): the prompt is counted from the model file's
// vocabulary before the load (once per prompt), so such a machine refuses
// without loading the weights. The latest load's outcome goes to the load
// status the status card reads.
//
// Threads: every member may be called from any thread. smooth and prepare
// block their caller for the load and the generation. A running completion
// owns its context, so a teardown never frees it underneath; the context is
// released after the last completion that holds it.
class LlamaCppBackend final : public SmoothingBackend {
public:
    // Loads the model with a context of `contextSize` tokens.
    using ContextLoader = std::function<std::expected<std::shared_ptr<LlamaCompleting>, LlamaContextError>(
        std::shared_ptr<LlamaCancellation> cancellation, std::int32_t contextSize)>;

    // Contexts below this leave no room for a system prompt and a dictation.
    static constexpr std::int32_t minimumContextSize = 1024;
    // Room for one dictation and its answer beside the system prompt: a
    // context the memory shrank below the warmed system prompt and this
    // cannot answer, and its load is refused for memory.
    static constexpr std::int32_t dictationTokens = 256;
    // Kept free besides the model for the rest of the application.
    static constexpr std::int64_t reserveBytes = 64LL * 1024 * 1024;

    // A model that fits no context in the memory left.
    struct MemoryShortfall {
        std::int64_t neededBytes = 0; // at the minimum context
        std::int64_t usableBytes = 0;
        // "zu wenig Arbeitsspeicher: benötigt …, frei …"
        QString reason() const;
    };

    struct Config {
        QString modelPath;
        SystemPromptBuilders prompts{};
        LlamaContext::Sampling sampling = LlamaContext::Sampling::defaults();
        // Read the model into locked memory instead of mapping it.
        bool prioritizeMemoryResidency = false;
        // Where the decoded system prompt is kept between runs (one file per
        // model); empty: nowhere. Used by the default loader.
        QString promptStateDir{};
        // Unset: a LlamaContext from modelPath, sampling, the memory choice
        // and promptStateDir.
        ContextLoader contextLoader{};
        // What memory the process may use now; unset: the system's.
        std::function<MemoryFigures()> memory{};
        // Where each load's outcome is told; unset: nowhere.
        std::shared_ptr<LlamaLoadStatus> loadStatus{};
    };

    explicit LlamaCppBackend(Config config);
    ~LlamaCppBackend() override;

    // The model file below the models folder.
    static QString modelPath(const QString& modelsDir);
    // Output tokens for a text: max(0, ⌊1.4 n⌋ + 50), n in user-perceived characters.
    static std::int32_t outputTokenLimit(const QString& text);
    // The context to load: `configured`, halved while the model's need at it
    // exceeds the usable memory, down to `minimumContextSize`. Without a
    // footprint or a usable figure, `configured` unchecked.
    static std::expected<std::int32_t, MemoryShortfall>
    contextForMemory(const std::optional<LlamaModelFootprint>& footprint, std::int32_t configured,
                     std::optional<std::int64_t> usableBytes);
    // The loader used when the config gives none; its context size is the
    // one the memory allows.
    static ContextLoader defaultLoader(const QString& modelPath, const LlamaContext::Sampling& sampling,
                                       bool prioritizeMemoryResidency, const QString& promptStateDir = {});

    std::expected<QString, SmoothingError> smooth(const QString& text,
                                                  const std::optional<QString>& systemPromptOverride,
                                                  std::stop_token stop) override;
    using SmoothingBackend::smooth;
    // With the context's figures of the generation, told to `progress` after
    // each decode. A completion that did not answer (the deadline, mostly) is
    // followed by a warm-up of the current system prompt, so the next
    // dictation finds it decoded.
    std::expected<Smoothed, SmoothingError>
    smoothWithFigures(const QString& text, const std::optional<QString>& systemPromptOverride,
                      std::stop_token stop, const FiguresProgress& progress = {}) override;
    // Without a model file there is nothing to prepare: returns at once.
    // Otherwise loads the model and then, in the background at low priority,
    // decodes the current system prompt ahead (LlamaCompleting::warm), so the
    // first dictation finds it in the context's memory. A newer warm-up (a
    // changed prompt) stops the one before it. With a prompt state folder, a
    // dictation with the current system prompt is followed by a warm-up too:
    // it finds the prompt decoded and only saves it.
    std::expected<void, SmoothingError> prepare(std::stop_token stop) override;
    void teardown() noexcept override;
    // Whether the model is loaded or a load is under way.
    bool hasModel() const;
    // The application quits: every backend's running load is abandoned and
    // its warm-ups stop, and none starts any more. Once, from any thread.
    static void stopAllAtExit() noexcept;
    std::optional<QString> previewSystemPrompt() override;
    std::optional<QString> previewSystemPrompt(const std::optional<Layer2Signals>& adaptiveSignals) override;

    struct State;

private:
    std::expected<std::shared_ptr<LlamaCompleting>, SmoothingError> loadedContext();
    bool modelFileExists() const;
    void queueWarmUp(std::shared_ptr<LlamaCompleting> context);

    Config config_;
    std::shared_ptr<State> state_;
};

} // namespace wf
