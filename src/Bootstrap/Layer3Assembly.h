#pragma once

#include "Layer3/PromptModuleActivationStore.h"

#include <QString>
#include <memory>

namespace wf {

struct Layer3Settings;

// The Layer-3 side of the composition root (boot phase "buildEngines"): the
// prompt-module activation store, opened once at start and kept for the life
// of the process. The backend selector reaches it weakly. Main thread.
class Layer3Assembly {
public:
    struct Input {
        QString activationsFile;        // "prompt-module-activations.json"
        const Layer3Settings& settings; // the legacy style switches for the first start
    };

    explicit Layer3Assembly(Input input);
    ~Layer3Assembly();

    // Opens the activation store: loads the file, or migrates the style
    // switches into it on the first start.
    void build();

    // The llama.cpp library's own lines go to "postprocess". Once per process,
    // before any model is loaded.
    static void installLlamaLogSink();

    std::weak_ptr<PromptModuleActivationStore> activations() const { return activations_; }

private:
    Input in_;
    std::shared_ptr<PromptModuleActivationStore> activations_;
};

} // namespace wf
