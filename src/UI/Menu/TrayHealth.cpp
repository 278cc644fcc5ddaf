/*
 * Turns the health of the speech and smoothing engines into German panel rows of label, detail and
 * tint, and into the sentence shown when dictation cannot start. The two snapshot functions pick a
 * row by the state and share one wording for loading progress. Nothing here keeps state between
 * calls, so a row is only as fresh as the health value passed in.
 */
#include "UI/Menu/TrayHealth.h"

#include <cmath>

namespace wf::TrayHealthMapper {

namespace {
const QString kDash = QString(QChar(0x2014));
using Tint = TrayHealthSnapshot::Tint;
} // namespace

// The fraction is expected between 0 and 1 and is not clamped: 0.5 reads as 50, 1.2 would read as
// 120.
QString loadingDetail(std::optional<double> fraction) {
    // NaN and infinity count as a missing fraction, because lround gives no usable number for
    // them.
    if (!fraction || !std::isfinite(*fraction)) {
        return QString::fromUtf8("lädt …");
    }
    // Only %1 is a place marker for arg; the lone percent sign after it stays in the text.
    return QString::fromUtf8("lädt %1 %").arg(static_cast<long long>(std::lround(*fraction * 100.0)));
}

TrayHealthSnapshot smoothingSnapshot(const SmoothingHealth& health) {
    using Case = SmoothingHealth::Case;
    // Without a default label the compiler can warn when a new state has no case; the return after
    // the switch covers a value that matches none.
    switch (health.state) {
    case Case::installing:
        return {kDash, loadingDetail(health.fractionCompleted), Tint::amber};
    case Case::ready:
        // The engine in use is optional even when ready, so it is tested before it is read and a
        // dash takes its place.
        return {health.actual ? health.actual->displayName() : kDash, QStringLiteral("bereit"), Tint::green};
    case Case::degraded:
        return {health.actual ? health.actual->displayName() : kDash, QStringLiteral("Fallback aktiv"),
                Tint::amber};
    case Case::unavailable:
        // Names the requested engine, not the actual one, so the row tells which choice failed.
        return {displayName(health.requested), QString::fromUtf8("nicht verfügbar"), Tint::red};
    case Case::off:
        return {QStringLiteral("Aus"), QString(), Tint::neutral};
    case Case::probing:
        return {kDash, QString::fromUtf8("prüfe…"), Tint::amber};
    }
    return {kDash, QString(), Tint::neutral};
}

TrayHealthSnapshot sttSnapshot(const STTHealth& health) {
    using Case = STTHealth::Case;
    switch (health.state) {
    case Case::ready:
        return {displayName(health.engine), QStringLiteral("bereit"), Tint::green};
    case Case::installing:
        return {displayName(health.engine), loadingDetail(health.fractionCompleted), Tint::amber};
    case Case::unavailable:
        return {displayName(health.engine), QStringLiteral("Modell fehlt"), Tint::red};
    case Case::remoteUnconfigured:
        return {QStringLiteral("Remote"), QStringLiteral("nicht konfiguriert"), Tint::red};
    case Case::remoteUnreachable:
        // The tint depends on the fallback: amber when it is verified, red when it is not.
        return health.fallbackVerified ? TrayHealthSnapshot{QStringLiteral("Remote"),
                                                            QStringLiteral("Fallback aktiv"), Tint::amber}
                                       : TrayHealthSnapshot{QStringLiteral("Remote"),
                                                            QStringLiteral("nicht erreichbar"), Tint::red};
    case Case::off:
        return {QStringLiteral("Remote"), QStringLiteral("bereit"), Tint::green};
    case Case::probing:
        return {kDash, QString::fromUtf8("prüfe…"), Tint::amber};
    case Case::appleReady:
        return {QStringLiteral("System"), QStringLiteral("bereit"), Tint::green};
    case Case::appleUnavailable:
        return {QStringLiteral("System"), QStringLiteral("Modell fehlt"), Tint::red};
    }
    return {kDash, QString(), Tint::neutral};
}

QString preCheckBlockedMessage(const STTHealth& health) {
    using Case = STTHealth::Case;
    using Reason = STTHealth::RemoteUnconfiguredReason;
    switch (health.state) {
    case Case::remoteUnconfigured:
        switch (health.unconfiguredReason) {
        case Reason::missingEndpoint:
            return QStringLiteral("Externe API: Endpoint fehlt — bitte in den Einstellungen ergänzen.");
        case Reason::missingModel:
            return QStringLiteral("Externe API: Modell fehlt — bitte in den Einstellungen ergänzen.");
        case Reason::missingAPIKey:
            return QStringLiteral("Externe API: API-Key fehlt — bitte in den Einstellungen hinterlegen.");
        }
        // Leaves the outer switch, so a reason that matches no case ends at the general sentence
        // below.
        break;
    case Case::remoteUnreachable:
        // The text says that no local fallback is loaded but fallbackVerified is not read here, so
        // it fits only when that flag is false.
        return QStringLiteral(
            "Externe API erreichbar zuletzt nicht und kein lokaler Fallback geladen — bitte Modell "
            "laden oder Konfiguration prüfen.");
    case Case::appleUnavailable:
        return QStringLiteral("System-Sprachmodell nicht installiert — bitte in den Einstellungen "
                              "(STT-Engine → System) laden.");
    // States without their own sentence share the last one, even ready and probing, so ask only
    // once the engine is known to be blocked.
    default:
        break;
    }
    return QStringLiteral("Kein Modell geladen — bitte in den Einstellungen ein STT-Modell laden.");
}

} // namespace wf::TrayHealthMapper
