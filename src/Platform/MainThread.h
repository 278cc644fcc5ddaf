#pragma once

#include <functional>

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

} // namespace MainThread
} // namespace wf
