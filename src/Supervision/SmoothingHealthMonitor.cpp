/*
 * Derives the smoothing state in two stages and publishes it on the GUI thread. Settings changes,
 * the cooldown timer and the trigger slots all lead to refresh(), which first asks preflight() for
 * an answer from the choice and the download alone. Without one, a worker task resolves the
 * backend and classify() turns the resolution and the two failure probes into a value, which is
 * posted back. Every outcome passes through updateIfChanged(), which also arms or stops the timer.
 * The refresh counter, the channel and the timer are touched only on the GUI thread.
 */
#include "Supervision/SmoothingHealthMonitor.h"

#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"
#include "Settings/AppSettings.h"
#include "Supervision/Layer3Requirements.h"

#include <algorithm>
#include <chrono>

namespace wf {

namespace {

// Serves describe() only. An absent reason is written as "nil", and the return after the switch
// covers a value outside the enumerators.
QString bannerText(const BackendResolution::Banner& banner) {
    using C = BackendResolution::Banner::Case;
    switch (banner.bannerCase()) {
    case C::highQualityCoolingDown:
        return QStringLiteral("highQualityCoolingDown(remainingSeconds: %1)").arg(banner.remainingSeconds());
    case C::remoteUnconfigured: {
        QString reason = QStringLiteral("nil");
        if (const auto r = banner.unconfiguredReason()) {
            switch (*r) {
            case SmoothingRemoteUnconfiguredReason::missingEndpoint:
                reason = QStringLiteral("missingEndpoint");
                break;
            case SmoothingRemoteUnconfiguredReason::missingModel:
                reason = QStringLiteral("missingModel");
                break;
            case SmoothingRemoteUnconfiguredReason::missingAPIKey:
                reason = QStringLiteral("missingAPIKey");
                break;
            }
        }
        return QStringLiteral("remoteUnconfigured(reason: %1)").arg(reason);
    }
    case C::appleFMUnavailable:
        return QStringLiteral("appleFMUnavailable");
    case C::fmUnavailableAndQwenMissing:
        return QStringLiteral("fmUnavailableAndQwenMissing");
    case C::highQualityRamTooLow:
        return QStringLiteral("highQualityRamTooLow");
    case C::highQualityFallbackMissing:
        return QStringLiteral("highQualityFallbackMissing");
    }
    return QStringLiteral("nil");
}

} // namespace

SmoothingHealthMonitor::SmoothingHealthMonitor(AppSettings& appSettings, Config config, QObject* parent)
    : QObject(parent)
    , appSettings_(appSettings)
    , config_(std::move(config)) {
    if (!config_.runTask) {
        config_.runTask = [](std::function<void()> task) {
            SerialQueue::runOnce("de.talvik.wortfunk.smoothing-health", std::move(task));
        };
    }
    // Set directly rather than through updateIfChanged(), so the starting value is neither logged
    // nor announced by healthChanged.
    channel_.setHealth(SmoothingHealth::probing());
    cooldownEnd_.setSingleShot(true);
    cooldownEnd_.setTimerType(Qt::PreciseTimer);
    connect(&cooldownEnd_, &QTimer::timeout, this, &SmoothingHealthMonitor::refresh);
    // The Layer-3 group as a whole: choice, remote configuration and the rest.
    connect(&appSettings_, &AppSettings::layer3Changed, this, &SmoothingHealthMonitor::refresh);
    // Queued, so the first refresh runs from the event loop and not inside the constructor.
    QMetaObject::invokeMethod(this, &SmoothingHealthMonitor::refresh, Qt::QueuedConnection);
}

SmoothingHealthMonitor::~SmoothingHealthMonitor() = default;

// `status` is a plain pointer that is used only while `owner` exists, so it must stay valid for as
// long as `owner` does. Both are stored before the refresh, which already reads them.
void SmoothingHealthMonitor::attachDownloadStatus(QObject* owner, const QwenDownloadStatus* status) {
    downloadOwner_ = owner;
    download_ = status;
    refresh();
}

std::optional<SmoothingBackendKind> SmoothingHealthMonitor::activeKind() const {
    const SmoothingHealth& h = health();
    if (h.state == SmoothingHealth::Case::ready || h.state == SmoothingHealth::Case::degraded)
        return h.actual;
    return std::nullopt;
}

// Once the owner is gone or either pointer is null, the installation probe decides. A missing
// probe counts as not installed.
QwenDownloadState SmoothingHealthMonitor::downloadState() const {
    if (download_ && downloadOwner_)
        return download_->qwenDownloadState();
    const bool installed = config_.qwenProbe && config_.qwenProbe->isInstalled();
    return {.state = installed ? QwenDownloadState::Case::installed : QwenDownloadState::Case::notInstalled,
            .fractionCompleted = std::nullopt};
}

// The download is looked at before the choice, so a running download shows even when smoothing is
// off: `off` with a download at 0.4 gives installing(0.4), not off. A missing or failed model
// settles the matter only for llamaCppDefault; other choices go on to the `off` test or to a
// resolution.
std::optional<SmoothingHealth> SmoothingHealthMonitor::preflight(SmoothingBackendChoice choice,
                                                                 const QwenDownloadState& download) {
    using D = QwenDownloadState::Case;
    switch (download.state) {
    case D::downloading:
        return SmoothingHealth::installing(download.fractionCompleted);
    case D::verifying:
        return SmoothingHealth::installing(std::nullopt);
    case D::notInstalled:
    case D::failed:
        if (choice == SmoothingBackendChoice::llamaCppDefault)
            return SmoothingHealth::unavailable(choice, std::nullopt);
        break;
    case D::installed:
        break;
    }
    if (choice == SmoothingBackendChoice::off)
        return SmoothingHealth::off();
    return std::nullopt;
}

// The failure checks look at the kind actually resolved, not at the choice. If the high-quality
// choice fell back to the Qwen model with a banner, a failed helper boot is ignored and the result
// is degraded, but a failed Qwen load gives loadFailed. Both checks must stay ahead of the banner
// test, or a backend that cannot serve would be shown as ready or degraded.
SmoothingHealth SmoothingHealthMonitor::classify(SmoothingBackendChoice choice,
                                                 const BackendResolution& resolution, bool helperBootFailed,
                                                 const std::optional<QString>& qwenLoadFailure) {
    if (!resolution.actualKind)
        return SmoothingHealth::unavailable(choice, resolution.fallbackBanner);
    if (qwenLoadFailure && resolution.actualKind->kindCase() == SmoothingBackendKind::Case::llamaCppQwen34B)
        return SmoothingHealth::loadFailed(choice, *qwenLoadFailure);
    if (helperBootFailed &&
        resolution.actualKind->kindCase() == SmoothingBackendKind::Case::llamaCppGemma4_26B_A4B)
        return SmoothingHealth::unavailable(choice, std::nullopt);
    if (!resolution.fallbackBanner)
        return SmoothingHealth::ready(*resolution.actualKind);
    return SmoothingHealth::degraded(choice, *resolution.actualKind, *resolution.fallbackBanner);
}

void SmoothingHealthMonitor::refresh() {
    // Counted up before the early returns too, so that a value published without a worker also
    // outdates running tasks: if refresh 5 is still resolving when refresh 6 publishes at once,
    // the answer of 5 is dropped.
    const std::uint64_t generation = ++refreshGeneration_;
    const SmoothingBackendChoice choice = appSettings_.layer3().smoothingBackendChoice;
    if (const auto early = preflight(choice, downloadState())) {
        updateIfChanged(*early);
        return;
    }
    if (!config_.resolve) {
        updateIfChanged(SmoothingHealth::unavailable(choice, std::nullopt));
        return;
    }
    // The task takes copies of the callables and the choice, so resolving and classifying read no
    // member from the worker.
    config_.runTask([self = QPointer(this), resolve = config_.resolve, bootFailed = config_.helperBootFailed,
                     loadFailure = config_.qwenLoadFailure, choice, generation] {
        // Must come before the failure probes below, which report on the latest boot or load,
        // including one the resolution may have affected.
        const BackendResolution resolution = resolve(choice);
        const SmoothingHealth health = classify(choice, resolution, bootFailed && bootFailed(),
                                                loadFailure ? loadFailure() : std::nullopt);
        QMetaObject::invokeMethod(
            self.data(),
            [self, health, generation] {
                // A refresh begun meanwhile decides; this answer is stale.
                if (self && generation == self->refreshGeneration_)
                    self->updateIfChanged(health);
            },
            Qt::QueuedConnection);
    });
}

// Each call restarts or stops the one timer, so an outdated cooldown never stays armed. The
// minimum of one second keeps a remainder of 0 from causing refreshes in a tight loop.
void SmoothingHealthMonitor::scheduleCooldownEnd(const SmoothingHealth& health) {
    if (!health.reason ||
        health.reason->bannerCase() != BackendResolution::Banner::Case::highQualityCoolingDown) {
        cooldownEnd_.stop();
        return;
    }
    // The banner's seconds are rounded up: the cooldown is over by then.
    cooldownEnd_.start(std::chrono::seconds(std::max(health.reason->remainingSeconds(), 1)));
}

void SmoothingHealthMonitor::updateIfChanged(const SmoothingHealth& health) {
    // Comes before the comparison because the timer fires once: if the refresh it caused yields an
    // equal cooldown value, the early return would otherwise leave no timer running.
    scheduleCooldownEnd(health);
    if (health == channel_.health())
        return;
    // Logged before the channel is set, since the old value is read from it. The signal comes
    // last, so that its receivers already see the new value in health().
    AppLog::systemLog(
        AppLog::Category::postprocess, AppLog::Level::info,
        QStringLiteral("smoothing health: %1 → %2").arg(describe(channel_.health()), describe(health)));
    channel_.setHealth(health);
    Q_EMIT healthChanged();
}

QString SmoothingHealthMonitor::describe(const SmoothingHealth& health) {
    using C = SmoothingHealth::Case;
    const auto kind = [&] { return health.actual ? health.actual->logTag() : QStringLiteral("nil"); };
    const auto reason = [&] { return health.reason ? bannerText(*health.reason) : QStringLiteral("nil"); };
    switch (health.state) {
    case C::installing:
        return QStringLiteral("installing(fractionCompleted: %1)")
            .arg(health.fractionCompleted ? QString::number(*health.fractionCompleted)
                                          : QStringLiteral("nil"));
    case C::ready:
        return QStringLiteral("ready(actual: %1)").arg(kind());
    case C::degraded:
        return QStringLiteral("degraded(requested: %1, actual: %2, reason: %3)")
            .arg(rawValue(health.requested), kind(), reason());
    case C::unavailable:
        // A load failure takes the place of the banner reason in the line.
        if (health.loadFailure)
            return QStringLiteral("unavailable(requested: %1, loadFailure: %2)")
                .arg(rawValue(health.requested), *health.loadFailure);
        return QStringLiteral("unavailable(requested: %1, reason: %2)")
            .arg(rawValue(health.requested), reason());
    case C::off:
        return QStringLiteral("off");
    case C::probing:
        return QStringLiteral("probing");
    }
    return QStringLiteral("probing");
}

} // namespace wf
