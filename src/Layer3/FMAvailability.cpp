#include "Layer3/FMAvailability.h"

#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"
#include "Layer3/SystemFMAvailabilityProbe.h"

#include <QPointer>

namespace wf {

FMAvailability::FMAvailability(std::shared_ptr<FMAvailabilityProbe> probe, QObject* parent)
    : QObject(parent)
    , probe_(std::move(probe)) {}

std::shared_ptr<FMAvailabilityProbe> FMAvailability::defaultProbe() {
    return std::make_shared<SystemFMAvailabilityProbe>();
}

void FMAvailability::refresh() {
    if (didProbe_) {
        return;
    }
    didProbe_ = true;
    // The runtime may take its time: ask on a worker, answer on this thread.
    // An object released meanwhile is not updated.
    QPointer<FMAvailability> self(this);
    SerialQueue::runOnce("de.talvik.wortfunk.fm.probe", [probe = probe_, self] {
        const bool ready = probe->isReady();
        MainThread::post([self, ready] {
            if (self) {
                self->store(ready);
            }
        });
    });
}

void FMAvailability::store(bool ready) {
    if (probedReady_ == ready) {
        return;
    }
    probedReady_ = ready;
    Q_EMIT probedReadyChanged();
}

} // namespace wf
