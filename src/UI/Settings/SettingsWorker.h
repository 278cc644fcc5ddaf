#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <functional>
#include <utility>

namespace wf {

// Runs `work` on a thread of its own and hands its result to `done` on the
// GUI thread. `done` runs even when the view that started the work is gone:
// it must guard whatever it touches (a QPointer).
template <typename Result>
void runOffGuiThread(std::function<Result()> work, std::function<void(Result)> done) {
    QThread* thread = QThread::create([work = std::move(work), done = std::move(done)]() mutable {
        Result result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
            Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace wf
