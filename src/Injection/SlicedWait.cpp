/*
 * Counts a wait down on a repeating timer: start() stores the callbacks and arms it, and tick()
 * takes off one slice at a time until the time, the early condition or a shutdown ends the wait.
 * The timer is stopped before the callback runs, so the callback may start another wait.
 */
#include "Injection/SlicedWait.h"

#include <QTimer>

#include <utility>

namespace wf {

SlicedWait::SlicedWait(QObject* owner, int sliceMs, std::function<bool()> cancelled)
    : owner_(owner)
    , timer_(new QTimer(owner))
    , sliceMs_(sliceMs)
    , cancelled_(std::move(cancelled)) {
    timer_->setInterval(sliceMs_);
    QObject::connect(timer_, &QTimer::timeout, owner_, [this] { tick(); });
}

void SlicedWait::start(int ms, std::function<void(bool)> then, std::function<bool()> endsEarly) {
    cancel();
    if (ms <= 0 || cancelled_()) {
        // Like the sliced wait: true only when not cancelled.
        QTimer::singleShot(0, owner_,
                           [then = std::move(then), cancelled = cancelled_] { then(!cancelled()); });
        return;
    }
    remainingMs_ = ms;
    then_ = std::move(then);
    endsEarly_ = std::move(endsEarly);
    timer_->start();
}

void SlicedWait::cancel() {
    timer_->stop();
    then_ = nullptr;
    endsEarly_ = nullptr;
}

void SlicedWait::tick() {
    // Counts slices, not measured time: with slices of 50 ms, a wait of 120 ms ends on the third
    // tick.
    remainingMs_ -= sliceMs_;
    const bool cancelled = cancelled_();
    if (cancelled || remainingMs_ <= 0 || (endsEarly_ && endsEarly_())) {
        timer_->stop();
        endsEarly_ = nullptr;
        // Taken first: `then` may start the next wait.
        std::exchange(then_, {})(!cancelled);
    }
}

} // namespace wf
