#pragma once

#include <cstdint>
#include <functional>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace wf {

// The input thread of a key source ("wf.hotkey.tap", for the queue label
// "de.morand.wortfunk.hotkey.tap") and the eventfd that wakes its poll loop
// to end it.
class KeySourceThread {
public:
    ~KeySourceThread() { stop(); }

    // Runs `body` on the new thread; it polls wakeFd() and returns when readable.
    void start(std::function<void()> body) {
        stop();
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([body = std::move(body)] {
            pthread_setname_np(pthread_self(), "wf.hotkey.tap");
            body();
        });
    }

    // Wakes the loop, joins the thread; never call it from the thread itself.
    void stop() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
            thread_.join();
        }
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
            wakeFd_ = -1;
        }
    }

    int wakeFd() const { return wakeFd_; }

private:
    int wakeFd_ = -1;
    std::thread thread_;
};

} // namespace wf
