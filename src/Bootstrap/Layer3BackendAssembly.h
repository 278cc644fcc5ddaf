#pragma once

#include "Diagnostics/SystemInfo.h"
#include "History/HistoryStore.h"
#include "Layer3/LLMSmoother.h"
#include "Supervision/BackendSelector.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace wf {

class AppSettings;
class KeychainStore;
class ObservedKeychain;
class LLMModelDownloadController;
class QwenDownloadStatus;
class LexiconStore;
class LlamaServerMemoryProbe;
class PromptModuleActivationStore;
class SmoothingBackendSupervisor;
class SmoothingHealthMonitor;

// The Layer-3 backends of the composition root: the one backend selector,
// the smoother's hooks into it, the supervisor of the settings wiring and the
// health monitor of the health stage.
//
// The selector's providers and the smoother read a snapshot (the Layer-3
// settings and the active lexicon entries) that the GUI thread republishes
// whenever either changes, so no worker ever waits for the GUI thread. The
// remote key is read on the calling worker. Built on the GUI thread.
class Layer3BackendAssembly : public QObject {
    Q_OBJECT

public:
    struct Input {
        AppSettings& settings;
        LexiconStore& lexicon;
        std::shared_ptr<KeychainStore> keychain;
        std::weak_ptr<PromptModuleActivationStore> activations;
        LlamaServerMemoryProbe& memoryProbe;
        QString modelsDir;
        std::optional<QString> helperExecutable;
        // Tells when the remote key was saved or deleted; none: the health
        // monitor sees it at the next activation.
        ObservedKeychain* keyringChanges = nullptr;
        // What memory the in-process model may use; unset: the system's.
        std::function<MemoryFigures()> memory{};
    };

    explicit Layer3BackendAssembly(Input input);
    ~Layer3BackendAssembly() override;

    // Boot phase "buildEngines": the snapshot and the selector.
    void build();
    // The settings wiring: the supervisor attaches to the settings.
    void attachSupervisor();
    // With the in-process model as the current choice's backend: loads it and
    // decodes (or restores) its system prompt in the background at low
    // priority, unless that is done already. Called once the start is through
    // (the model is not left for the first dictation to load) and at each
    // recording's start (a model unloaded meanwhile, by a settings change,
    // loads while the user speaks; a loaded one is left as it is: its prompt
    // is kept warm by the dictations). Returns at once; GUI thread.
    enum class Warm { always, whenUnloaded };
    void warmInProcessModel(Warm when = Warm::always);
    // The health stage: the monitor starts its first refresh.
    void buildHealth();
    // The health monitor follows the Qwen model's download (after buildHealth).
    void attachQwenDownload(LLMModelDownloadController& qwen);
    // The history comparison's prompt: the system prompt the backend resolved
    // for the user's choice would use; none for the on-device model, for "off"
    // and when the choice resolves to no backend. Asked on the GUI thread,
    // resolved on a worker, answered on the GUI thread.
    HistoryStore::CompareUserPromptResolver compareUserPromptResolver() const;

    const std::shared_ptr<BackendSelector>& selector() const { return selector_; }
    SmoothingHealthMonitor* healthMonitor() const { return healthMonitor_.get(); }

    // The smoother's resolution hooks and settings reader, through the selector.
    void configureSmoother(LLMSmoother::Config& config) const;

private:
    struct Snapshot {
        std::mutex mutex;
        Layer3Settings settings;
        std::vector<BackendSelector::LexiconTerm> lexicon;
    };
    void republish();
    // The style, the activations or the lexicon changed (or the Layer-3
    // settings at large): once they settle, the backend of the current choice
    // warms the new system prompt in the background if it differs.
    void systemPromptMayHaveChanged();
    // Deletes, on a worker, the saved prompt states of models that are gone.
    void removeStalePromptStates() const;

    Input in_;
    std::shared_ptr<Snapshot> snapshot_ = std::make_shared<Snapshot>();
    std::shared_ptr<BackendSelector> selector_;
    std::unique_ptr<SmoothingBackendSupervisor> supervisor_;
    std::unique_ptr<SmoothingHealthMonitor> healthMonitor_;
    std::unique_ptr<QwenDownloadStatus> qwenDownload_;
    // Where the in-process model's decoded system prompt is kept; empty
    // without a models folder.
    QString promptStateDir_;
    QTimer* promptSettle_ = nullptr;
    // The system prompt last warmed by a prompt change (worker threads).
    std::shared_ptr<std::pair<std::mutex, std::optional<QString>>> warmedPrompt_ =
        std::make_shared<std::pair<std::mutex, std::optional<QString>>>();
};

} // namespace wf
