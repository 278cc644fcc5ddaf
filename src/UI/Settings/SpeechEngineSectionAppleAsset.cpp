/*
 * Checks for and installs the speech analyser's asset without blocking the GUI thread. The slow
 * engine calls run on a worker, and their results are posted back to the GUI thread, where
 * probed() and installed() update the state and emit `changed`. The worker touches none of this
 * object's members.
 */
#include "UI/Settings/SpeechEngineSectionAppleAsset.h"

#include "Foundation/SerialQueue.h"

#include <QCoreApplication>
#include <QPointer>

namespace wf {

SpeechEngineSectionAppleAsset::SpeechEngineSectionAppleAsset(std::shared_ptr<StreamingCapableEngine> engine,
                                                             std::function<void()> onInstalled,
                                                             QObject* parent)
    : QObject(parent)
    , engine_(std::move(engine))
    , onInstalled_(std::move(onInstalled)) {}

void SpeechEngineSectionAppleAsset::probe() {
    if (!exists()) {
        return;
    }
    // The worker holds its own share of the engine, so the engine survives this object. The answer
    // is posted to the application object because this one may be gone, and `self` is tested on
    // the GUI thread.
    QPointer<SpeechEngineSectionAppleAsset> self(this);
    SerialQueue::runOnce("de.talvik.wortfunk.speech.asset", [engine = engine_, self] {
        const bool available = engine->isAvailable();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, available] {
                if (self) {
                    self->probed(available);
                }
            },
            Qt::QueuedConnection);
    });
}

void SpeechEngineSectionAppleAsset::install() {
    if (!exists() || installing_) {
        return;
    }
    // Set before `changed`, so listeners already see the running installation and a second call
    // returns early.
    installing_ = true;
    installError_.reset();
    Q_EMIT changed();
    QPointer<SpeechEngineSectionAppleAsset> self(this);
    SerialQueue::runOnce("de.talvik.wortfunk.speech.asset", [engine = engine_, self] {
        const auto result = engine->ensureAvailable();
        std::optional<TranscriptionError> error;
        bool available = false;
        if (result) {
            available = engine->isAvailable();
        } else {
            error = result.error();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error, available] {
                if (self) {
                    self->installed(error, available);
                }
            },
            Qt::QueuedConnection);
    });
}

// The first answer always counts as a change, since an empty optional equals neither true nor
// false. A repeated answer stays silent and spares a redraw.
void SpeechEngineSectionAppleAsset::probed(bool available) {
    if (available_ != available) {
        available_ = available;
        Q_EMIT changed();
    }
}

// A failure leaves `available_` as it was, so the installation can be offered again.
void SpeechEngineSectionAppleAsset::installed(const std::optional<TranscriptionError>& error,
                                              bool available) {
    installing_ = false;
    if (error) {
        installError_ = installErrorText(*error);
    } else {
        available_ = available;
        if (onInstalled_) {
            onInstalled_();
        }
    }
    Q_EMIT changed();
}

QString SpeechEngineSectionAppleAsset::installErrorText(const TranscriptionError& error) {
    // The platform's own errors carry English descriptions; on Linux they all
    // come from the stand-in, which has no speech model to offer.
    const QString description = error.kind() == TranscriptionError::Kind::other &&
                                        error.typeName() == QStringLiteral("SpeechAnalyzerError")
                                    ? QStringLiteral("Auf diesem Rechner gibt es kein System-Sprachmodell.")
                                    : error.userMessage();
    return QStringLiteral("Sprachmodell konnte nicht geladen werden: ") + description;
}

} // namespace wf
