/*
 * Decides which banners appear, as a fixed order of precedence: running downloads, then one failed
 * download, then the health of the engine. Each stage returns early when it applies, so a later
 * one is reached only if the earlier ones had nothing to report. The result is plain data that can
 * be compared, and the widget side uses that to skip needless rebuilds.
 */
#include "UI/Settings/SpeechEngineBannersModel.h"

#include <algorithm>

namespace wf::SpeechEngineBannersModel {

namespace {

using Kind = Banner::Kind;
using DownloadKind = STTModelDownloadState::Kind;

// Engines in the order of their folder names: Parakeet's "parakeet-…"
// before Whisper's "whisper-…".
std::vector<LocalSTTEngine> byFolderName(std::vector<LocalSTTEngine> engines) {
    // The incoming order is that of a std::set, which follows the enum values; sorting by folder
    // name makes the display independent of them.
    std::sort(engines.begin(), engines.end(),
              [](LocalSTTEngine a, LocalSTTEngine b) { return cacheFolderName(a) < cacheFolderName(b); });
    return engines;
}

} // namespace

QString remoteUnconfiguredMessage(STTHealth::RemoteUnconfiguredReason reason) {
    using Reason = STTHealth::RemoteUnconfiguredReason;
    switch (reason) {
    case Reason::missingEndpoint:
        return QStringLiteral("Externe API: Endpoint fehlt — bitte URL eintragen.");
    case Reason::missingModel:
        return QStringLiteral("Externe API: Modell fehlt — bitte Modellnamen eintragen.");
    case Reason::missingAPIKey:
        return QStringLiteral("Externe API: API-Key fehlt im Schlüsselbund — bitte Key speichern.");
    }
    // Reached only by a value outside the enumerators above; the caller would then get an empty
    // text.
    return {};
}

std::vector<Banner> banners(const SpeechModelDownloadStatus& downloads, const STTHealth& health) {
    std::vector<Banner> shown;
    const std::set<LocalSTTEngine> active = downloads.activeEngines();
    for (LocalSTTEngine engine : byFolderName({active.begin(), active.end()})) {
        // The whole state goes into the banner and so takes part in its comparison, which lets new
        // progress figures count as a changed banner.
        const STTModelDownloadState state = downloads.state(engine);
        if (state.kind == DownloadKind::downloading) {
            shown.push_back({Kind::downloading,
                             engine,
                             state,
                             displayName(engine) + QStringLiteral(" wird geladen …"),
                             {},
                             {}});
        } else if (state.kind == DownloadKind::verifying) {
            shown.push_back({Kind::verifying,
                             engine,
                             state,
                             {},
                             displayName(engine) + QStringLiteral(": Integrität wird geprüft …"),
                             {}});
        }
    }
    // Tests the active engines and not the banners shown: an active engine in some other state
    // adds no banner above, yet still holds back the failure and health banners.
    if (!active.empty()) {
        return shown;
    }
    // Returns at the first failure found. If both downloads have failed, Parakeet's is shown, and
    // Whisper's follows once Parakeet's state is no longer failed.
    for (LocalSTTEngine engine : {LocalSTTEngine::parakeetTdtV3, LocalSTTEngine::whisperLargeV3}) {
        const STTModelDownloadState state = downloads.state(engine);
        if (state.kind == DownloadKind::failed) {
            shown.push_back({Kind::failedDownload,
                             engine,
                             state,
                             displayName(engine) + QStringLiteral(": Download fehlgeschlagen"),
                             state.message,
                             {}});
            return shown;
        }
    }
    switch (health.state) {
    case STTHealth::Case::unavailable: {
        const QString text =
            displayName(health.engine) +
            QStringLiteral(" ist nicht geladen — Modell laden, oder eine andere Engine wählen.");
        // The title stays empty and one text serves as both message and clipboard text. An empty
        // title makes messageBanner use its single-text form.
        shown.push_back({Kind::notLoaded, health.engine, {}, {}, text, text});
        break;
    }
    case STTHealth::Case::remoteUnconfigured: {
        const QString text = remoteUnconfiguredMessage(health.unconfiguredReason);
        // No engine belongs to the remote banners. The empty braces are mere fillers, and the
        // widget does not read the engine for these kinds.
        shown.push_back({Kind::remoteUnconfigured, {}, {}, {}, text, text});
        break;
    }
    case STTHealth::Case::remoteUnreachable: {
        const QString title = QStringLiteral("Externe API zuletzt nicht erreichbar");
        // Title and message are shown as two lines but copied as one: with the message "Timeout"
        // the clipboard gets "Externe API zuletzt nicht erreichbar — Timeout".
        shown.push_back({Kind::remoteUnreachable,
                         {},
                         {},
                         title,
                         health.message,
                         title + QStringLiteral(" — ") + health.message});
        break;
    }
    // Any other health state needs no banner, so the list stays empty.
    default:
        break;
    }
    return shown;
}

} // namespace wf::SpeechEngineBannersModel
