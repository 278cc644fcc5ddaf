#pragma once

#include "Layer3/LlamaServerCrashLoop.h"
#include "Layer3/LlamaServerProcess.h"
#include "PostProcessing/Smoothing/SmoothingBackend.h"
#include "PostProcessing/Smoothing/SystemPromptBuilders.h"

#include <QString>
#include <memory>

namespace wf {

// The Layer-3 backend of the high-quality choice: a large model served by a
// llama-server child process, spoken to with one chat-completions request per
// text on 127.0.0.1 with the launch's key. The helper boots lazily on the
// first demand; a smoothing call never waits for the boot (it fails at once
// with helperBooting), every caller shares the one boot, no boot is tried
// during a crash-loop cooldown, failed starts and unexpected exits count as
// crashes on the process-wide tracker, and the tracker learns how every boot
// (or refused preflight) ended.
//
// Once the helper is ready, and at every prepare with a system prompt it has
// not yet seen, one request of that system prompt with no answer wanted goes
// ahead, so the helper's prompt cache holds it when the first dictation
// arrives. One such warm-up at a time; a prompt that changes meanwhile is
// warmed next. A dictation with the prompt being warmed waits for the rest of
// that warm-up (its request then decodes only the dictation), never longer;
// a dictation with another prompt does not wait.
//
// Threads: every member may be called from any thread. smooth blocks for the
// request (and the rest of a warm-up of its prompt); prepare blocks for the
// boot. The boot and the warm-ups run on their own threads and own what they
// touch.
class LlamaServerBackend final : public SmoothingBackend {
public:
    struct Config {
        LlamaServerProcess::Config process;
        SystemPromptBuilders prompts{};
        double requestTimeout = 20; // seconds per request
        std::shared_ptr<LlamaServerCrashLoopTracker> crashLoop;
        // The helper's owner (built with the application's memory probe).
        std::shared_ptr<LlamaServerProcess> helper;
        // Seconds a warm-up request may take (the prompt of a large model on
        // a slow machine).
        double warmUpTimeout = 600;
    };

    // Where the served model lives below the models folder.
    static QString modelPath(const QString& modelsDir);

    explicit LlamaServerBackend(Config config);
    ~LlamaServerBackend() override;

    std::expected<QString, SmoothingError> smooth(const QString& text,
                                                  const std::optional<QString>& systemPromptOverride,
                                                  std::stop_token stop) override;
    using SmoothingBackend::smooth;
    // Boots the helper if needed and waits for that boot, then warms the
    // current system prompt in the background. A requested stop ends the wait
    // (helperBooting) but not the boot.
    std::expected<void, SmoothingError> prepare(std::stop_token stop) override;
    // Cancels a boot in flight, stops the helper and waits for the boot to end.
    void teardown() noexcept override;
    std::optional<QString> previewSystemPrompt() override;
    std::optional<QString> previewSystemPrompt(const std::optional<Layer2Signals>& adaptiveSignals) override;

    struct State;
    // What a warm-up needs of its backend; it may outlive the backend.
    struct WarmUpTarget {
        std::shared_ptr<LlamaServerProcess> helper;
        QString alias;
        SystemPromptBuilders prompts;
        double timeout = 0;
    };

private:
    std::expected<void, SmoothingError> ensureRunning();
    WarmUpTarget warmUpTarget() const;
    // Warms the current system prompt when the helper runs.
    void warmUp();

    Config config_;
    std::shared_ptr<State> state_;
};

// Stands in for the high-quality backend when the helper program is not
// installed: every smoothing call fails, preparing succeeds.
class MissingHelperBackend final : public SmoothingBackend {
public:
    std::expected<QString, SmoothingError> smooth(const QString& text,
                                                  const std::optional<QString>& systemPromptOverride,
                                                  std::stop_token stop) override;
    using SmoothingBackend::smooth;
};

} // namespace wf
