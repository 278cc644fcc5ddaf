#pragma once

#include "Transcription/PreviewClock.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace wf::test {

// Virtual time for the preview loop: sleepers wake only when the test
// advances the clock past their deadline (or their stop is requested).
class VirtualPreviewClock final : public PreviewClock {
public:
    bool sleepFor(std::chrono::nanoseconds interval, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        const auto deadline = now_ + interval;
        requested_.push_back(interval);
        ++sleepers_;
        changed_.notify_all();
        const bool woke = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
        --sleepers_;
        changed_.notify_all();
        return woke;
    }

    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
        changed_.notify_all();
    }

    // Waits until the `count`-th pause has been asked for and is being slept.
    void waitForPause(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return requested_.size() >= count && sleepers_ > 0; });
    }

    std::vector<std::chrono::nanoseconds> pauses() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    std::chrono::nanoseconds now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    int sleepers() const {
        std::lock_guard lock(mutex_);
        return sleepers_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::chrono::nanoseconds now_{0};
    std::vector<std::chrono::nanoseconds> requested_;
    int sleepers_ = 0;
};

} // namespace wf::test
