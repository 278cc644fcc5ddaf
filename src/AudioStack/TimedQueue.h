#pragma once

#include "Foundation/SerialQueue.h"

#include <chrono>
#include <functional>
#include <string>

namespace wf {

// A serial queue with one-shot timers, as the recorder's engine queue needs it.
// The application uses a SerialQueue; tests drive a virtual clock instead.
class TimedQueue {
public:
    using Task = std::function<void()>;
    virtual ~TimedQueue() = default;
    virtual void async(Task task) = 0;
    virtual void asyncAfter(std::chrono::milliseconds delay, Task task) = 0;
};

class SerialTimedQueue final : public TimedQueue {
public:
    explicit SerialTimedQueue(std::string name)
        : queue_(std::move(name)) {}
    void async(Task task) override { queue_.async(std::move(task)); }
    void asyncAfter(std::chrono::milliseconds delay, Task task) override {
        queue_.asyncAfter(delay, std::move(task));
    }
    SerialQueue& queue() { return queue_; }

private:
    SerialQueue queue_;
};

} // namespace wf
