#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace wf {

// A named worker thread that runs tasks one at a time, in the order they were
// enqueued, plus one-shot timers. Stands in for a serial dispatch queue.
//
// Thread safety: every member may be called from any thread. `sync` and
// `drain` called from the queue's own thread run inline instead of waiting on
// themselves. The destructor runs every task that was already enqueued, drops
// pending timers and joins the thread.
class SerialQueue {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;

    // `name` is the queue's label ("de.talvik.wortfunk.logsink"); the thread is
    // named after it with the reverse-domain prefix shortened to "wf." and cut
    // to the kernel's 15 characters ("wf.logsink").
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return name_; }

    void async(Task task);

    // Runs `task` once on a fresh queue named `name` that ends with it, for a
    // wait that must hold up no other work (a tail drain, a shadow run). The
    // queue is never joined: what the task touches it must own. Returns at once.
    static void runOnce(std::string name, Task task);

    // Runs `task` after `delay` (measured on the steady clock). Returns an id
    // for cancel().
    TimerId asyncAfter(std::chrono::steady_clock::duration delay, Task task);
    // Cancels a timer that has not fired yet; returns whether it was pending.
    bool cancel(TimerId id);

    // Runs `fn` on the queue and waits for its result.
    template <class F> auto sync(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (isCurrent()) {
            return fn();
        }
        std::packaged_task<R()> job(std::forward<F>(fn));
        auto result = job.get_future();
        async([&job] { job(); });
        return result.get();
    }

    // Waits until every task enqueued before this call has run.
    void drain() {
        sync([] {});
    }

    bool isCurrent() const { return std::this_thread::get_id() == threadId_; }

    static std::string threadNameFor(const std::string& label);

private:
    // Shared with the worker thread so that a queue released by one of its own
    // tasks can finish that task safely.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> tasks;
        std::multimap<std::chrono::steady_clock::time_point, std::pair<TimerId, Task>> timers;
        TimerId nextTimerId = 1;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::string name_;
    std::shared_ptr<State> state_;
    std::thread::id threadId_;
    std::thread thread_;
};

} // namespace wf
