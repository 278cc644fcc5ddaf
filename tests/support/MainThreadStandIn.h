#pragma once
// The application's main thread, stood in for by the test's own thread, for
// objects that take their main queue injected and have no QCoreApplication to
// post to: a task posted from any thread runs later, on the thread that
// waits, one at a time and in the order posted, as MainThread::post delivers
// it in the application. A queue that ran the task at once would run it on
// the poster's thread (a key source's input thread, say), beside what the
// test's thread does to the same object.
#include "Foundation/MainThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace wf::test {

class MainThreadStandIn {
public:
    MainThreadStandIn() = default;
    MainThreadStandIn(const MainThreadStandIn&) = delete;
    MainThreadStandIn& operator=(const MainThreadStandIn&) = delete;

    // Posts to this stand-in; it must outlive every object that posts.
    MainThread::Executor executor() {
        return [this](MainThread::Task task) {
            {
                std::lock_guard guard(mutex_);
                tasks_.push_back(std::move(task));
            }
            posted_.notify_all();
        };
    }

    // Runs posted tasks on the calling thread until `done` holds; false when
    // it still does not after `limit`, so a broken test fails instead of
    // hanging.
    template <class Pred>
    bool runUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            MainThread::Task task;
            {
                std::unique_lock lock(mutex_);
                if (!posted_.wait_until(lock, giveUp, [this] { return !tasks_.empty(); })) {
                    return false;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
        return true;
    }

    // Runs what has been posted so far, and what those tasks post.
    void runPosted() {
        runUntil([this] {
            std::lock_guard guard(mutex_);
            return tasks_.empty();
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<MainThread::Task> tasks_;
};

} // namespace wf::test
