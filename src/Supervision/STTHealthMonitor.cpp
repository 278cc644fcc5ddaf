/*
 * Boils the state of the configured speech engine down to one health value and announces it when
 * it changes. refresh() gathers settings, inventory, download progress, the last runtime failure,
 * recorded build failures and two cached answers; classify() decides from these values alone, and
 * updateIfChanged() publishes. The cached answers, whether an API key is stored and whether the
 * Apple speech asset is installed, come from workers that post back to the application's thread
 * and refresh again. The triggers therefore drop or re-read an answer rather than wait for it.
 */
#include "Supervision/STTHealthMonitor.h"

#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Models/ModelDownloadStatus.h"
#include "Models/ModelInventoryStore.h"
#include "Settings/AppSettings.h"
#include "Text/TextTrim.h"
#include "Transcription/STTRuntimeStatusTracker.h"
#include "Transcription/TranscriptionEngine.h"
#include "Transcription/TranscriptionEngineFactory.h"

#include <QCoreApplication>

namespace wf {

namespace {

void log(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::transcribe, level, message);
}

// Runs `task` on the application's thread, unless the application is gone.
void postToMain(std::function<void()> task) {
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    }
}

QString reasonText(STTHealth::RemoteUnconfiguredReason reason) {
    switch (reason) {
    case STTHealth::RemoteUnconfiguredReason::missingEndpoint:
        return QStringLiteral("missingEndpoint");
    case STTHealth::RemoteUnconfiguredReason::missingModel:
        return QStringLiteral("missingModel");
    case STTHealth::RemoteUnconfiguredReason::missingAPIKey:
        return QStringLiteral("missingAPIKey");
    }
    return {};
}

} // namespace

STTHealthMonitor::STTHealthMonitor(AppSettings& appSettings, ModelInventoryStore& modelInventoryStore,
                                   std::shared_ptr<KeychainStore> keychain,
                                   std::shared_ptr<StreamingCapableEngine> appleEngine, QObject* parent)
    : QObject(parent)
    , appSettings_(appSettings)
    , modelInventoryStore_(modelInventoryStore)
    , keychain_(std::move(keychain))
    , appleEngine_(std::move(appleEngine)) {
    // The first value does not wait for the keyring; readAPIKey() refreshes again once it has an
    // answer.
    refresh();
    readAPIKey();
}

STTHealthMonitor::~STTHealthMonitor() = default;

// Only stores the two sources, which count from the next refresh() on. Either may be null: there
// is then no download progress or no runtime failure to consider.
void STTHealthMonitor::attach(const SpeechModelDownloadStatus* downloadController,
                              STTRuntimeStatusTracker* runtimeTracker) {
    downloadController_ = downloadController;
    runtimeTracker_ = runtimeTracker;
}

STTRuntimeStatusTracker* STTHealthMonitor::runtimeTracker() const {
    return runtimeTracker_;
}

// Build failures

void STTHealthMonitor::markBuildFailure(LocalSTTEngine engine) {
    // False from insert() means the failure is already on record, so repeated failures neither log
    // nor refresh.
    if (!failedBuildEngines_.insert(engine).second) {
        return;
    }
    log(AppLog::Level::error,
        QString::fromUtf8("stt build failure recorded for %1 — health drops to unavailable")
            .arg(rawValue(engine)));
    refresh();
}

void STTHealthMonitor::clearBuildFailure(LocalSTTEngine engine) {
    // Every good build may call this; with no failure on record it ends here.
    if (failedBuildEngines_.erase(engine) == 0) {
        return;
    }
    log(AppLog::Level::info, QStringLiteral("stt build failure cleared for %1").arg(rawValue(engine)));
    refresh();
}

// Triggers

void STTHealthMonitor::backendConfigChanged() {
    // Has to come before refresh(), which starts a new probe only when no answer is cached. Until
    // that probe reports, the Apple mode classifies as probing.
    invalidateAppleProbe();
    refresh();
}

void STTHealthMonitor::applicationBecameActive() {
    invalidateAppleProbe();
    refresh();
    // The refresh above still uses the previous key answer; this one follows up when the keyring
    // has replied.
    readAPIKey();
}

void STTHealthMonitor::appleAssetChanged() {
    invalidateAppleProbe();
    refresh();
}

void STTHealthMonitor::apiKeyChanged() {
    // No refresh() is needed here, since storeAPIKeyPresence() does it with the new answer.
    readAPIKey();
}

// Derivation

void STTHealthMonitor::refresh() {
    const STTBackendConfig& config = appSettings_.stt().backend;
    const LocalSTTEngine engine = config.localEngine;
    // Looked up in every mode, because the local engine is also the fallback of the remote one.
    const bool verified = modelInventoryStore_.inventory().entry(engine).verified;
    const std::optional<double> fraction = installingFraction(engine);

    RemoteContext remote;
    remote.endpoint = config.endpoint;
    remote.model = config.model;
    remote.hasAPIKey = hasAPIKey_;
    if (runtimeTracker_ && runtimeTracker_->lastFailure()) {
        remote.lastFailureMessage = runtimeTracker_->lastFailure()->message;
    }
    remote.localFallbackVerified = verified;

    // Without a speech analyser on this system its mode transcribes with the
    // local engine alone: that engine's state decides, and nothing that can
    // never be installed holds up a recording.
    STTEngineMode mode = config.mode;
    if (mode == STTEngineMode::appleSpeech && !(appleEngine_ && appleEngine_->existsOnThisSystem())) {
        mode = STTEngineMode::local;
    }
    // The classification uses the answer known before a probe starts here.
    const std::optional<bool> appleAnswer = appleAssetInstalled_;
    if (mode == STTEngineMode::appleSpeech) {
        // Does nothing while an answer is cached or a probe runs, so repeated refreshes do not
        // pile up workers.
        ensureAppleProbe();
    }
    updateIfChanged(classify(mode, engine, verified, fraction, remote, failedBuildEngines_.contains(engine),
                             appleAnswer));
}

// The order of the tests is the order of precedence: the first one that applies decides.
STTHealth STTHealthMonitor::classify(STTEngineMode mode, LocalSTTEngine engine, bool verified,
                                     std::optional<double> installingFraction, const RemoteContext& remote,
                                     bool buildFailed, std::optional<bool> appleAssetInstalled) {
    switch (mode) {
    case STTEngineMode::local:
        // Outranks the verified flag: a model can be complete on disk and still fail to open.
        if (buildFailed) {
            return STTHealth::unavailable(engine);
        }
        if (verified) {
            return STTHealth::ready(engine);
        }
        // Reached only for an unverified model, so a verified one stays ready even while a
        // download of it is active.
        if (installingFraction) {
            return STTHealth::installing(engine, installingFraction);
        }
        return STTHealth::unavailable(engine);
    case STTEngineMode::remote:
        // Setup is tested before operation, and the first gap is the one reported: with neither
        // endpoint nor model the reason is missingEndpoint.
        if (!remote.endpoint) {
            return STTHealth::remoteUnconfigured(RemoteUnconfiguredReason::missingEndpoint);
        }
        if (trimSpacesAndTabs(remote.model).isEmpty()) {
            return STTHealth::remoteUnconfigured(RemoteUnconfiguredReason::missingModel);
        }
        // Endpoints outside the hosted API pass without a key, so a server of the user's own needs
        // none.
        if (endpointRequiresAPIKey(remote.endpoint) && !remote.hasAPIKey) {
            return STTHealth::remoteUnconfigured(RemoteUnconfiguredReason::missingAPIKey);
        }
        if (remote.lastFailureMessage) {
            return STTHealth::remoteUnreachable(*remote.lastFailureMessage, remote.localFallbackVerified);
        }
        // The configuration is complete and no failure is on record. No request is made here to
        // find out whether the server answers.
        return STTHealth::off();
    case STTEngineMode::appleSpeech:
        // No value means no probe has answered yet, which differs from an answer of false.
        if (!appleAssetInstalled) {
            return STTHealth::probing();
        }
        return *appleAssetInstalled ? STTHealth::appleReady() : STTHealth::appleUnavailable();
    }
    // Every mode returns above; this covers a value outside the enum.
    return STTHealth::probing();
}

bool STTHealthMonitor::endpointRequiresAPIKey(const std::optional<QUrl>& endpoint) {
    if (!endpoint) {
        return false;
    }
    const QString host = endpoint->host().toLower();
    if (host.isEmpty()) {
        return false;
    }
    // The added dot limits the match to real subdomains: for a domain x.y, a.x.y matches and ax.y
    // does not. The bare domain matches only if it equals the hosted host itself.
    return host == QLatin1String(kHostedAPIHost) ||
           host.endsWith(QLatin1Char('.') + QLatin1String(kHostedAPIDomain));
}

std::optional<double> STTHealthMonitor::installingFraction(LocalSTTEngine engine) const {
    // A state left over from a download that is no longer active is ignored.
    if (downloadController_ == nullptr || !downloadController_->activeEngines().contains(engine)) {
        return std::nullopt;
    }
    const STTModelDownloadState state = downloadController_->state(engine);
    switch (state.kind) {
    case STTModelDownloadState::Kind::downloading:
        return state.fractionCompleted;
    case STTModelDownloadState::Kind::verifying:
        // A full bar while the files are checked. Returning no fraction would make classify() call
        // the unverified engine unavailable at this point.
        return 1.0;
    default:
        return std::nullopt;
    }
}

void STTHealthMonitor::updateIfChanged(const STTHealth& health) {
    // Lets the triggers call refresh() freely: an equal result causes no log line and no signal.
    if (health == channel_.health()) {
        return;
    }
    // Logged before the channel is set, while it still holds the old value for the left side of
    // the arrow.
    log(AppLog::Level::info,
        QString::fromUtf8("stt health: %1 → %2").arg(describe(channel_.health()), describe(health)));
    // Set before the signal, so slots that read the channel get the new value.
    channel_.setHealth(health);
    Q_EMIT healthChanged();
}

QString STTHealthMonitor::describe(const STTHealth& health) {
    using Case = STTHealth::Case;
    switch (health.state) {
    case Case::ready:
        return QStringLiteral("ready(%1)").arg(rawValue(health.engine));
    case Case::installing:
        // A fraction of one third reads as 0.333, and a missing one as nil.
        return QStringLiteral("installing(%1, %2)")
            .arg(rawValue(health.engine), health.fractionCompleted
                                              ? QString::number(*health.fractionCompleted, 'f', 3)
                                              : QStringLiteral("nil"));
    case Case::unavailable:
        return QStringLiteral("unavailable(%1)").arg(rawValue(health.engine));
    case Case::remoteUnconfigured:
        return QStringLiteral("remoteUnconfigured(%1)").arg(reasonText(health.unconfiguredReason));
    case Case::remoteUnreachable:
        return QStringLiteral("remoteUnreachable(%1, fallbackVerified: %2)")
            .arg(health.message, health.fallbackVerified ? QStringLiteral("true") : QStringLiteral("false"));
    case Case::off:
        return QStringLiteral("off");
    case Case::probing:
        return QStringLiteral("probing");
    case Case::appleReady:
        return QStringLiteral("appleReady");
    case Case::appleUnavailable:
        return QStringLiteral("appleUnavailable");
    }
    return {};
}

// Workers

void STTHealthMonitor::readAPIKey() {
    // Only the read started last may store its answer. Example: reads 4 and 5 overlap and 5
    // answers first; when 4 arrives, the counter is at 5 and its answer is dropped.
    const std::uint64_t generation = ++keyReadGeneration_;
    if (!keychain_) {
        // Takes the same way as a real answer, so the refresh happens here too, only at once.
        storeAPIKeyPresence(generation, false);
        return;
    }
    QPointer<STTHealthMonitor> self(this);
    // The keyring can block, so it is read on a worker. The task shares ownership of the keychain
    // and does not need the monitor to stay alive.
    SerialQueue::runOnce("de.talvik.wortfunk.stt.keyread", [keychain = keychain_, self, generation] {
        const auto loaded =
            keychain->load(QString::fromLatin1(TranscriptionEngineFactory::kRemoteKeyService),
                           QString::fromLatin1(TranscriptionEngineFactory::kRemoteKeyAccount));
        // A keyring that cannot be asked counts as no stored key.
        const bool present = loaded && loaded->has_value();
        postToMain([self, generation, present] {
            if (self) {
                self->storeAPIKeyPresence(generation, present);
            }
        });
    });
}

void STTHealthMonitor::storeAPIKeyPresence(std::uint64_t generation, bool present) {
    // An older read that answers late says nothing about the key now.
    if (generation != keyReadGeneration_) {
        return;
    }
    hasAPIKey_ = present;
    // Also runs when the answer is the same as before; updateIfChanged() filters that out.
    refresh();
}

void STTHealthMonitor::ensureAppleProbe() {
    // Tests whether an answer exists, not what it says: a known "not installed" is not probed
    // again until invalidateAppleProbe() drops it.
    if (appleProbeRunning_ || appleAssetInstalled_ || !appleEngine_) {
        return;
    }
    // Set before the worker starts, so a refresh during the probe does not start a second one.
    appleProbeRunning_ = true;
    QPointer<STTHealthMonitor> self(this);
    SerialQueue::runOnce("de.talvik.wortfunk.stt.probe", [engine = appleEngine_, self] {
        const bool installed = engine->isAvailable();
        postToMain([self, installed] {
            if (!self) {
                return;
            }
            // A probe dropped meanwhile still reports: its answer is as good.
            self->appleAssetInstalled_ = installed;
            self->appleProbeRunning_ = false;
            // Finds the cached answer this time, so it classifies without starting another probe.
            self->refresh();
        });
    });
}

void STTHealthMonitor::invalidateAppleProbe() {
    // A probe already under way is not stopped; clearing the flag lets the next refresh() start a
    // new one beside it.
    appleProbeRunning_ = false;
    appleAssetInstalled_.reset();
}

} // namespace wf
