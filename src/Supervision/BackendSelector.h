#pragma once

#include "Diagnostics/SystemInfo.h"
#include "Layer3/FMAvailabilityProbe.h"
#include "Layer3/LlamaLoadStatus.h"
#include "Layer3/LlamaServerCrashLoop.h"
#include "Layer3/PromptModuleActivationStore.h"
#include "PostProcessing/Smoothing/BackendResolution.h"
#include "PostProcessing/Smoothing/SmoothingBackendChoice.h"
#include "PostProcessing/Smoothing/SystemPromptBuilders.h"
#include "Settings/Domains/Layer3Settings.h"
#include "Supervision/Layer3Requirements.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wf {

class LlamaServerMemoryProbe;

// The one object that builds, keeps and releases Layer-3 backends. It turns
// the user's choice into a backend (`resolve`), keeps the backend of the
// current choice (the cached one) and a local anchor for the smoothing step's
// mid-dictation retry, and builds backends with their prompt builders.
//
// Threads: every operation blocks its caller and may be called from any
// thread but the GUI thread (a resolution can tear down a helper, which takes
// seconds). The cached and the anchor slot live under one lock; a slot is
// emptied under the lock and its backend torn down after the lock is left, so
// nobody can pick up a backend that is going away and no teardown holds up
// another caller. Every provider is called from these threads and must read a
// thread-safe snapshot.
class BackendSelector {
public:
    // One active lexicon entry, in the lexicon's order.
    struct LexiconTerm {
        QString term{};
        QString ipa{}; // empty: no transcription
        bool isProtected = false;
    };

    struct Config {
        // The Layer-3 settings as they are now.
        std::function<Layer3Settings()> settings{};
        // The key of the remote endpoint (absent: none stored).
        std::function<std::optional<QString>()> remoteAPIKey{};
        // All active lexicon entries; each prompt builder takes as many as
        // its backend kind can use.
        std::function<std::vector<LexiconTerm>()> activeLexicon{};
        // The prompt-module activations; absent once the store is gone.
        std::function<std::optional<PromptModuleActivationState>()> activationState{};
        QString modelsDir{};
        // Where the in-process backend keeps its decoded system prompt
        // between runs; empty: nowhere.
        QString promptStateDir{};
        // The llama-server program (absent: not shipped with this build).
        std::function<std::optional<QString>()> helperExecutable{};
        QPointer<LlamaServerMemoryProbe> helperMemoryProbe{};
        std::shared_ptr<FMAvailabilityProbe> fmProbe{};
        // Unset: a disk probe on `modelsDir`.
        std::shared_ptr<QwenInstallationProbe> qwenProbe{};
        // Unset: the system's probe.
        std::shared_ptr<RAMProbe> ramProbe{};
        // Tests: replaces `make`.
        std::function<std::shared_ptr<SmoothingBackend>(const SmoothingBackendKind&)> backendFactory{};
        // Unset: a tracker on the boot-time clock.
        std::shared_ptr<LlamaServerCrashLoopTracker> gemmaCrashLoop{};
        // How the in-process model's latest load ended; unset: one of the
        // selector's own.
        std::shared_ptr<LlamaLoadStatus> qwenLoadStatus{};
        // What memory the in-process model may use; unset: the system's.
        std::function<MemoryFigures()> memory{};
    };

    explicit BackendSelector(Config config);
    ~BackendSelector();
    BackendSelector(const BackendSelector&) = delete;
    BackendSelector& operator=(const BackendSelector&) = delete;

    // The backend for `choice`: built or taken from the cache, never prepared.
    // Tears down the cached backend when the choice maps to another kind or to
    // nothing, and both backends for `off`. Never fails.
    BackendResolution resolve(SmoothingBackendChoice choice);

    // The local backend for the one retry after a failure: the foundation
    // model when ready, else Qwen when installed (with the fallback banner
    // only where a foundation model exists), else none.
    BackendResolution resolveAnchor();

    // The backend of `kind` worked: the anchor is no longer needed if `kind`
    // is the cached one.
    void releaseAnchor(const SmoothingBackendKind& kind);

    // A new settings generation: every prewarm started for an older one is
    // outdated. Cheap; any thread, the GUI thread included.
    std::uint64_t beginGeneration();
    // Resolves `choice` and prepares its backend, ignoring any failure. A
    // prewarm of `generation` that is outdated when it starts does nothing;
    // one outdated when it ends tears its backend down, so a late prewarm of an
    // old choice never leaves a loaded model or a running helper behind.
    void prewarm(SmoothingBackendChoice choice, std::optional<std::uint64_t> generation = std::nullopt);
    // Ends a crash-loop cooldown and tears down both backends.
    void invalidate();

    // A new backend of `kind`, not kept. Never fails; a missing helper gives
    // a backend that fails every call.
    std::shared_ptr<SmoothingBackend> make(const SmoothingBackendKind& kind);
    // The prompt builders of a backend of `kind`; they read the providers
    // anew at every call.
    SystemPromptBuilders makePromptBuilders(const SmoothingBackendKind& kind);

    LlamaServerCrashLoopTracker& gemmaCrashLoop() { return *config_.gemmaCrashLoop; }
    LlamaLoadStatus& qwenLoadStatus() { return *config_.qwenLoadStatus; }

    // Whether the endpoint's host is the public OpenAI API (or one of its
    // sub-domains), which takes no request without a key.
    static bool endpointRequiresAPIKey(const QUrl& endpoint);

private:
    struct Slot {
        SmoothingBackendKind kind;
        std::shared_ptr<SmoothingBackend> backend;
    };

    BackendResolution cachedOrBuild(const SmoothingBackendKind& kind,
                                    std::optional<BackendResolution::Banner> banner);
    BackendResolution fail(BackendResolution::Banner banner);
    // Whether the system has an on-device foundation model at all (no probe:
    // none).
    bool foundationModelExists() const;
    void dropCached();
    void dropAnchor();
    // Empties the slot under the lock, then tears its backend down.
    void drop(std::optional<Slot>& slot);
    std::shared_ptr<SmoothingBackend> build(const SmoothingBackendKind& kind);
    bool isOutdated(std::optional<std::uint64_t> generation) const;

    Config config_;
    std::mutex mutex_;
    std::optional<Slot> cached_;
    std::optional<Slot> anchor_;
    std::atomic<std::uint64_t> generation_{0};
};

} // namespace wf
