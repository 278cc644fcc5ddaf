#pragma once

#include <functional>

class QObject;
class QTimer;

namespace wf {

// One wait at a time on the GUI thread, counted down in slices so that a
// shutdown ends it within one slice, and a condition asked every slice ends
// it early. The thread never sleeps: each slice is a timer's tick. GUI thread.
class SlicedWait {
public:
    // `owner` parents the timer; `cancelled` (a shutdown) is asked every slice.
    SlicedWait(QObject* owner, int sliceMs, std::function<bool()> cancelled);

    // Counts down `ms`; `then(true)` when it passed or `endsEarly` holds,
    // `then(false)` as soon as `cancelled` holds. A wait of 0 ms or less ends
    // on the next turn of the event loop. Replaces a wait still running.
    void start(int ms, std::function<void(bool)> then, std::function<bool()> endsEarly = {});
    // The running wait ends without a call.
    void cancel();

private:
    void tick();

    QObject* owner_;
    QTimer* timer_;
    int sliceMs_;
    std::function<bool()> cancelled_;
    int remainingMs_ = 0;
    std::function<void(bool)> then_;
    std::function<bool()> endsEarly_;
};

} // namespace wf
