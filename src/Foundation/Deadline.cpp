/*
 * Runs a body on a named, detached thread, so nobody can join it or wait for its end.
 */
#include "Foundation/Deadline.h"

#include <pthread.h>
#include <thread>

namespace wf::detail {

void startDeadlineThread(std::function<void()> body) {
    std::thread worker([body = std::move(body)]() mutable {
        pthread_setname_np(pthread_self(), "wf.deadline");
        body();
    });
    worker.detach();
}

} // namespace wf::detail
