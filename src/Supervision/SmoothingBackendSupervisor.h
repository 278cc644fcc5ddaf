#pragma once

#include <functional>
#include <memory>

namespace wf {

class AppSettings;
class BackendSelector;

// Keeps the backend selector in step with the Layer-3 settings: a change of
// the backend choice, the remote configuration or the memory switch makes
// the selector forget its backends (built for the old settings), and with the
// high-quality choice the helper is booted at once instead of at the next
// dictation.
//
// Threads: `attach` and the observers it connects run on the GUI thread; the
// selector's work runs as tasks on workers (it may take seconds). Each change
// begins a settings generation on the GUI thread, so a prewarm that a later
// change overtook tears its backend down instead of keeping it.
class SmoothingBackendSupervisor {
public:
    // Runs one task off the calling thread. Tasks are not ordered among
    // themselves. Unset: a one-off worker each.
    using TaskRunner = std::function<void(std::function<void()>)>;

    explicit SmoothingBackendSupervisor(std::shared_ptr<BackendSelector> selector, TaskRunner runTask = {});

    // Observes the three change signals (beside any other observers) and,
    // when the high-quality choice is active, prewarms it. Once, GUI thread.
    void attach(AppSettings& settings);

private:
    std::shared_ptr<BackendSelector> selector_;
    TaskRunner runTask_;
};

} // namespace wf
