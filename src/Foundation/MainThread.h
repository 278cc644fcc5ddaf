#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace wf {

// The GUI thread stands for the main actor. These helpers let code below the
// UI queue work there without linking more than Qt Core.
namespace MainThread {

using Task = std::function<void()>;
// Something that runs tasks later, one at a time, in the order given.
using Executor = std::function<void(Task)>;

// True on the thread of the QCoreApplication; false when none exists.
bool isCurrent();

// Queues `task` on the application's thread (Qt::QueuedConnection). Without a
// QCoreApplication the task is dropped: nothing could ever run it.
void post(Task task);

// `post` as an executor, for the objects that take their main queue injected.
Executor executor();

// Runs `fn` through `queue` and waits for its result. Never on the thread
// that `queue` runs its tasks on.
template <class F> auto await(const Executor& queue, F&& fn) -> std::invoke_result_t<F> {
    std::packaged_task<std::invoke_result_t<F>()> task(std::forward<F>(fn));
    auto result = task.get_future();
    queue([&task] { task(); });
    return result.get();
}

} // namespace MainThread
} // namespace wf
