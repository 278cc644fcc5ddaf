/*
 * Connects the health monitor to whatever can change the speech engine's state, and builds the
 * swap supervisor and the status bar rows on top of it. build() comes first: swapSupervisor() and
 * wireStatusBar() dereference the monitor it creates. Changes reach the monitor through Qt
 * signals, while news about the start-up engine comes through whenLocalEngineReady(). The engine
 * assembly must have been built before this one is used, and it must outlive the swap supervisor,
 * whose compose callback refers to it.
 */
#include "Bootstrap/SpeechHealthAssembly.h"

#include "Bootstrap/SpeechEngineAssembly.h"
#include "Crypto/ObservedKeychain.h"
#include "Models/ModelInventoryStore.h"
#include "Models/STTModelDownloadController.h"
#include "Settings/AppSettings.h"
#include "Supervision/STTBackendController.h"
#include "Transcription/AppleSpeechStreamingEngine.h"
#include "Transcription/MissingModelEngine.h"
#include "Transcription/STTRuntimeStatusTracker.h"
#include "UI/Menu/TaskbarIconReflector.h"
#include "UI/Menu/TrayModel.h"

#include <QGuiApplication>
#include <QPointer>

namespace wf {

SpeechHealthAssembly::SpeechHealthAssembly(Input input)
    : in_(std::move(input)) {}

SpeechHealthAssembly::~SpeechHealthAssembly() = default;

void SpeechHealthAssembly::build() {
    monitor_ = std::make_unique<STTHealthMonitor>(
        in_.settings, in_.inventory, in_.keychain,
        std::make_shared<AppleSpeechStreamingEngine>(QStringLiteral("de-DE")));
    monitor_->attach(in_.downloads, &in_.statusTracker);

    STTHealthMonitor* monitor = monitor_.get();
    if (in_.downloads != nullptr) {
        // The monitor is the receiver of these connections, so Qt drops them when it is destroyed.
        QObject::connect(in_.downloads, &STTModelDownloadController::changed, monitor,
                         &STTHealthMonitor::sourcesChanged);
    }
    QObject::connect(&in_.settings, &AppSettings::sttChanged, monitor,
                     &STTHealthMonitor::backendConfigChanged);
    QObject::connect(&in_.inventory, &ModelInventoryStore::inventoryChanged, monitor,
                     &STTHealthMonitor::sourcesChanged);
    QObject::connect(&in_.statusTracker, &STTRuntimeStatusTracker::lastFailureChanged, monitor,
                     &STTHealthMonitor::sourcesChanged);
    // The key is not part of the settings, so saving or deleting it needs its own notification.
    if (in_.keyringChanges != nullptr) {
        in_.keyringChanges->followItem(QString::fromLatin1(STTBackendController::kKeyService),
                                       QString::fromLatin1(STTBackendController::kKeyAccount), monitor,
                                       [monitor] { monitor->apiKeyChanged(); });
    }
    // Under a plain QCoreApplication the cast gives null and activation changes are not followed.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::applicationStateChanged, monitor,
                         [monitor](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) {
                                 monitor->applicationBecameActive();
                             }
                         });
    }

    const LocalSTTEngine startupKey = in_.engines.localKey();
    // The action may wait in the engine assembly until the model has loaded, so it holds the
    // monitor through a QPointer and does nothing once that is gone.
    QPointer<STTHealthMonitor> held(monitor);
    in_.engines.whenLocalEngineReady([held, startupKey](const TranscriptionEnginePtr& engine) {
        if (held && std::dynamic_pointer_cast<MissingModelEngine>(engine)) {
            held->markBuildFailure(startupKey);
        }
    });
}

STTEngineSwapSupervisor& SpeechHealthAssembly::swapSupervisor() {
    // Built once and then shared, so settings changes and finished downloads act on the same
    // supervisor whichever comes first.
    if (!swapSupervisor_) {
        SpeechEngineAssembly& engines = in_.engines;
        STTEngineSwapSupervisor::Builders builders{
            [build = engines.localEngineBuilder(), language = in_.language](LocalSTTEngine kind) {
                return build(kind, language);
            },
            [&engines](const STTBackendConfig& config, TranscriptionEnginePtr local) {
                return engines.compose(config, std::move(local));
            }};
        swapSupervisor_ = std::make_unique<STTEngineSwapSupervisor>(
            engines.localKey(), engines.localEngine(), std::move(builders), engines.transcriber(), *monitor_);
    }
    return *swapSupervisor_;
}

void SpeechHealthAssembly::attachSwapSupervisor() {
    swapSupervisor().attach(in_.settings);
}

void SpeechHealthAssembly::swapAfterDownload(LocalSTTEngine engine) {
    swapSupervisor().swapAfterDownload(engine);
}

void SpeechHealthAssembly::wireStatusBar(TrayModel& trayModel, TaskbarIconReflector& taskbarIconReflector,
                                         SmoothingHealthChannel& smoothingHealth) {
    statusBarHealth_.attach(smoothingHealth, monitor_->channel(), trayModel, taskbarIconReflector);
    // While the start-up engine loads, its row says so; afterwards it shows
    // the health again.
    in_.engines.showLoadingIn(trayModel);
    QPointer<TrayModel> model(&trayModel);
    QPointer<STTHealthMonitor> held(monitor_.get());
    // install() blanks the row before it runs this action, which then fills in the real health.
    // The action registered by build() is earlier in the list, so a missing model is already
    // marked as a build failure when health() is read here. If the engine is ready already, this
    // runs at once.
    in_.engines.whenLocalEngineReady([model, held](const TranscriptionEnginePtr&) {
        if (model && held) {
            model->setSttHealth(TrayHealthMapper::sttSnapshot(held->health()));
        }
    });
}

} // namespace wf
