#include "Foundation/Scheduler.h"

#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"

#include <QObject>
#include <QTimerEvent>
#include <algorithm>
#include <utility>

namespace wf {

// Receives the Qt timers of one scheduler. One object for all of them: a
// spent or cancelled timer leaves no object behind to be deleted later.
class QtScheduler::TimerHost final : public QObject {
public:
    explicit TimerHost(QtScheduler& owner)
        : owner_(owner) {}

protected:
    void timerEvent(QTimerEvent* event) override { owner_.fire(event->timerId()); }

private:
    QtScheduler& owner_;
};

QtScheduler::QtScheduler() = default;

QtScheduler::~QtScheduler() {
    // The Qt timers stop with their host. The tasks go after the map is
    // empty: what they hold may cancel on the way out.
    host_.reset();
    const auto abandoned = std::exchange(pending_, {});
}

std::chrono::steady_clock::time_point QtScheduler::monotonicNow() {
    return std::chrono::steady_clock::now();
}

QDateTime QtScheduler::wallNow() {
    return QDateTime::currentDateTimeUtc();
}

Scheduler::TimerId QtScheduler::schedule(std::chrono::nanoseconds delay, Task task) {
    if (!host_) {
        host_ = std::make_unique<TimerHost>(*this);
    }
    const TimerId id = next_++;
    // Rounded up: a timer never fires before its delay is over.
    const auto ms = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(delay).count());
    const int qtTimer = host_->startTimer(std::chrono::milliseconds(ms), Qt::PreciseTimer);
    pending_.emplace(id, Pending{qtTimer, std::move(task)});
    return id;
}

void QtScheduler::fire(int qtTimer) {
    host_->killTimer(qtTimer);
    const auto found = std::find_if(pending_.begin(), pending_.end(),
                                    [qtTimer](const auto& entry) { return entry.second.qtTimer == qtTimer; });
    if (found == pending_.end()) {
        return;
    }
    // Forget the timer first: the task may schedule or cancel again. The
    // task, and what it holds, ends with this call.
    const Task task = std::move(found->second.task);
    pending_.erase(found);
    task();
}

void QtScheduler::cancel(TimerId id) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) {
        return;
    }
    host_->killTimer(found->second.qtTimer);
    const Task abandoned = std::move(found->second.task);
    pending_.erase(found);
}

void QtScheduler::post(Task task) {
    MainThread::post(std::move(task));
}

void QtScheduler::runInBackground(Task task) {
    SerialQueue::runOnce("de.talvik.wortfunk.dictation.bg", std::move(task));
}

} // namespace wf
