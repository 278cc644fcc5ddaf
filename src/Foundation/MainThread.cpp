/*
 * Hands tasks to the application's thread through its event queue.
 */
#include "Foundation/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace wf::MainThread {

bool isCurrent() {
    auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void post(Task task) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr || !task) {
        return;
    }
    // Queued even when called on that thread, so the task runs only after control returns to the
    // event loop.
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

Executor executor() {
    return [](Task task) { post(std::move(task)); };
}

} // namespace wf::MainThread
