/*
 * Runs tasks one at a time on a worker thread of its own. `async` and `asyncAfter` put work into a
 * shared state under its mutex and wake the worker, and `run` takes it out again. The worker holds
 * its own reference to that state, so it can finish after the queue object is gone.
 */
#include "Foundation/SerialQueue.h"

#include <array>
#include <pthread.h>

namespace wf {

std::string SerialQueue::threadNameFor(const std::string& label) {
    static constexpr std::array<std::string_view, 2> prefixes{"de.talvik.wortfunk.", "de.morand.wortfunk."};
    std::string name = label;
    for (std::string_view prefix : prefixes) {
        if (name.starts_with(prefix)) {
            name = "wf." + name.substr(prefix.size());
            break;
        }
    }
    // Linux limits a thread name to 15 bytes plus the terminator and rejects longer ones. The
    // label used by the scheduler's `runInBackground` becomes "wf.dictation.bg", exactly 15.
    return name.substr(0, 15);
}

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name))
    , state_(std::make_shared<State>()) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([state = state_, threadName = threadNameFor(name_), &started, this] {
        pthread_setname_np(pthread_self(), threadName.c_str());
        threadId_ = std::this_thread::get_id();
        started.set_value();
        run(state);
    });
    // The thread uses `started` on this stack and writes `threadId_` through `this`; the wait
    // keeps both valid and has the id set before anyone can use the queue.
    ready.wait();
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // A task may release its own queue, as in `runOnce`. A thread cannot join itself, so it is
    // detached and runs out on the shared state.
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SerialQueue::runOnce(std::string name, Task task) {
    // The task holds its queue; releasing it on the queue's own thread lets
    // the thread go when the task is done.
    auto queue = std::make_shared<SerialQueue>(std::move(name));
    queue->async([queue, task = std::move(task)]() mutable { task(); });
}

void SerialQueue::async(Task task) {
    // Once the task is queued it may run and release the queue itself before
    // the worker is woken: from then on only the shared state is touched.
    const std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        state->tasks.push_back(std::move(task));
    }
    state->wake.notify_one();
}

SerialQueue::TimerId SerialQueue::asyncAfter(std::chrono::steady_clock::duration delay, Task task) {
    const std::shared_ptr<State> state = state_; // as in async()
    TimerId id = 0;
    {
        std::lock_guard lock(state->mutex);
        id = state->nextTimerId++;
        state->timers.emplace(std::chrono::steady_clock::now() + delay, std::make_pair(id, std::move(task)));
    }
    // The new timer may be due before the one the worker is waiting for, so it has to work out its
    // deadline again.
    state->wake.notify_one();
    return id;
}

bool SerialQueue::cancel(TimerId id) {
    std::lock_guard lock(state_->mutex);
    // Timers are ordered by due time, so an id has to be searched for. A timer whose task has
    // already started is no longer here and gives false.
    for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it) {
        if (it->second.first == id) {
            state_->timers.erase(it);
            return true;
        }
    }
    return false;
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Due timers go before queued tasks, but once the queue is stopping they no longer run.
        if (!state->stopping && !state->timers.empty() && state->timers.begin()->first <= now) {
            Task task = std::move(state->timers.begin()->second.second);
            state->timers.erase(state->timers.begin());
            lock.unlock();
            // Runs without the lock, so the task may itself call `async`, `asyncAfter` or `cancel`
            // on this queue.
            task();
            task = nullptr;
            lock.lock();
            continue;
        }
        if (!state->tasks.empty()) {
            Task task = std::move(state->tasks.front());
            state->tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr; // release what the task captured before taking the lock again
            lock.lock();
            continue;
        }
        // Reached only with no task left: everything queued before the stop still runs, while
        // outstanding timers are dropped.
        if (state->stopping) {
            return;
        }
        if (state->timers.empty()) {
            state->wake.wait(lock);
        } else {
            state->wake.wait_until(lock, state->timers.begin()->first);
        }
    }
}

} // namespace wf
