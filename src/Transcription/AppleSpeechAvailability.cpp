#include "Transcription/AppleSpeechAvailability.h"

#include "Foundation/SerialQueue.h"

#include <QCoreApplication>
#include <QPointer>

namespace wf {

AppleSpeechAvailability::AppleSpeechAvailability(std::shared_ptr<StreamingCapableEngine> engine,
                                                 QObject* parent)
    : QObject(parent)
    , engine_(std::move(engine)) {}

void AppleSpeechAvailability::refresh() {
    if (didProbe_) {
        return;
    }
    didProbe_ = true;
    // The platform may take its time: ask on a worker, answer on this thread.
    // A model released meanwhile is not updated.
    QPointer<AppleSpeechAvailability> self(this);
    SerialQueue::runOnce("de.talvik.wortfunk.speech.probe", [engine = engine_, self] {
        const bool ready = engine->isAvailable();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ready] {
                if (self) {
                    self->store(ready);
                }
            },
            Qt::QueuedConnection);
    });
}

void AppleSpeechAvailability::store(bool ready) {
    if (probedReady_ == ready) {
        return;
    }
    probedReady_ = ready;
    Q_EMIT probedReadyChanged();
}

} // namespace wf
