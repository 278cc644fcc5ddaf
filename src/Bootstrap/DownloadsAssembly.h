#pragma once

#include "Models/LLMModelDownloadController.h"
#include "Models/STTModelDownloadController.h"

#include <QString>
#include <functional>
#include <memory>
#include <set>

namespace wf {

class ModelInventoryStore;

// The model downloads of the composition root (boot phase "wireDownloads"):
// the launch sweep of staging folders a crashed download left behind, the
// two language-model controllers (Qwen3-4B, Gemma 4) and the speech-model
// controller with its coordinator factory and engine swapper. Owns the three
// controllers for the life of the process; the speech health monitor, the
// dictation pipeline, the quick settings and the main window read them.
// Main thread.
class DownloadsAssembly {
public:
    struct Input {
        QString modelsRoot;
        ModelInventoryStore& inventory;
        // Rebuilds the local engine after its download completed; main thread.
        STTModelDownloadController::EngineSwapper engineSwapper;
        // New downloader per speech-model download; absent: the Parakeet and
        // Whisper downloaders below `modelsRoot`.
        STTModelDownloadController::CoordinatorFactory coordinatorFactory{};
    };

    explicit DownloadsAssembly(Input input);
    ~DownloadsAssembly();

    // Sweeps the staging folders, then builds the three controllers.
    void build();

    STTModelDownloadController& speechModels() const { return *speechModels_; }
    LLMModelDownloadController& qwen() const { return *qwen_; }
    LLMModelDownloadController& gemma4() const { return *gemma4_; }

    // The engines whose model is downloading now, for the pipeline's
    // "missing model" check; empty once the controller is gone.
    std::function<std::set<LocalSTTEngine>()> activeSpeechDownloads() const;
    // The speech-model downloader factory the controller uses (after
    // `build`) and the engine swapper, for the main window's first-launch sheet.
    const STTModelDownloadController::CoordinatorFactory& coordinatorFactory() const {
        return in_.coordinatorFactory;
    }
    const STTModelDownloadController::EngineSwapper& engineSwapper() const { return in_.engineSwapper; }

private:
    Input in_;
    std::unique_ptr<STTModelDownloadController> speechModels_;
    std::unique_ptr<LLMModelDownloadController> qwen_;
    std::unique_ptr<LLMModelDownloadController> gemma4_;
};

} // namespace wf
