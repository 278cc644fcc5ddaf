#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace wf {

class AppSettings;
class LlamaServerMemoryProbe;

// The llama-server helper's part of the composition root (boot phase
// "loadInventory"): the process's one memory probe, which every helper owner
// reports to and the views read, and the smoothing step's question whether
// the helper of the high-quality choice is booting. Built on the GUI thread.
class LlamaServerHelperAssembly {
public:
    explicit LlamaServerHelperAssembly(AppSettings& settings);
    ~LlamaServerHelperAssembly();

    LlamaServerMemoryProbe& memoryProbe() const { return *probe_; }

    // True only while the Layer-3 choice is the high-quality one and the
    // probe reports a boot. Any thread, and it never waits for the GUI
    // thread: both facts are mirrored there whenever they change.
    std::function<bool()> isHelperBooting() const;

private:
    std::unique_ptr<LlamaServerMemoryProbe> probe_;
    std::shared_ptr<std::atomic<bool>> booting_;
};

} // namespace wf
