#pragma once

#include <atomic>

namespace wf {

// A flag that goes from not cancelled to cancelled once and never back. Shared
// across threads: llama.cpp's abort and load-progress callbacks read it while
// another thread sets it.
class LlamaCancellation {
public:
    void cancel() { flag_.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return flag_.load(std::memory_order_relaxed); }

    // Reads the flag behind the user data llama.cpp hands back to a callback:
    // the object itself, not retained (its owner keeps it alive while the
    // callback can run). Absent reads as not cancelled.
    static bool isCancelled(void* userData);

private:
    std::atomic<bool> flag_{false};
};

} // namespace wf
