#include "UI/Settings/SpeechEngineSectionModel.h"

#include "Settings/RemoteAPIBackendController.h"
#include "Storage/StoredURL.h"
#include "Text/TextTrim.h"
#include "UI/Components/GermanFormat.h"
#include "UI/Components/SharedControls.h"

#include <algorithm>

namespace wf::SpeechEngineSectionModel {

QString rowTitle(LocalSTTEngine engine) {
    return displayName(engine);
}

QString rowDetail(LocalSTTEngine engine) {
    return engine == LocalSTTEngine::parakeetTdtV3 ? QStringLiteral("Schnell & sparsam · ~66 MB RAM")
                                                   : QStringLiteral("Beste Qualität · ~3 GB RAM");
}

QList<BadgeSpec> baseBadges(LocalSTTEngine engine) {
    QList<BadgeSpec> badges{{QStringLiteral("lokal"), Palette::green}};
    if (engine == LocalSTTEngine::parakeetTdtV3) {
        badges << BadgeSpec{QStringLiteral("Empfohlen"), ControlColors::accent};
    }
    return badges;
}

QString appleTitle() {
    return QStringLiteral("Apple SpeechAnalyzer");
}

QString appleDetail() {
    return QStringLiteral("Auf dem Gerät · Deutsch · vom System bereitgestellt. Final-Qualität unter "
                          "Parakeet — als Alternative wählbar.");
}

QList<BadgeSpec> appleBadges(const std::optional<bool>& available, bool appleChosen) {
    QList<BadgeSpec> badges{{QStringLiteral("Apple"), ControlColors::accent}};
    if (!available) {
        badges << BadgeSpec{QString::fromUtf8("prüft …"), ControlColors::secondary};
    } else if (*available) {
        badges << BadgeSpec{QStringLiteral("bereit"), Palette::green};
    } else {
        badges << BadgeSpec{QStringLiteral("nicht installiert"),
                            appleChosen ? Palette::red : ControlColors::secondary};
    }
    return badges;
}

QString appleInstallButton() {
    return QStringLiteral("Sprachmodell laden");
}

QString remoteTitle() {
    return QStringLiteral("Externe API");
}

QString remoteDetail() {
    return QStringLiteral("OpenAI-kompatibler Endpoint, Endpoint + Modell unten konfigurieren");
}

QList<BadgeSpec> remoteBadges() {
    return {{QStringLiteral("extern"), ControlColors::orange}};
}

QString remoteServersNote() {
    return QStringLiteral(
        "Kompatible Remote-STT-Server: whisper.cpp-Server (<code>whisper-server --inference-path "
        "/v1/audio/transcriptions</code>), speaches (faster-whisper), LocalAI oder OpenAI.");
}

QString remoteFallbackNote() {
    return QStringLiteral(
        "Bei Netzwerkfehler, Timeout oder HTTP-Fehler wird automatisch die lokale Engine benutzt.");
}

QString revealTooltip() {
    return QStringLiteral("Im Dateimanager anzeigen");
}

QString deleteTooltip() {
    return QStringLiteral("Modell löschen");
}

QString downloadTooltip(LocalSTTEngine engine) {
    return QStringLiteral("Modell laden (~%1 MB)").arg(approxDiskMB(engine));
}

QString deleteTitle(LocalSTTEngine engine) {
    return displayName(engine) + QStringLiteral(" entfernen?");
}

QString deleteMessage(LocalSTTEngine engine) {
    return QStringLiteral(
               "Die Modell-Dateien für %1 werden vom Laufwerk gelöscht. Beim nächsten Einsatz muss das "
               "Modell neu geladen werden (~%2 MB).")
        .arg(displayName(engine))
        .arg(approxDiskMB(engine));
}

QString deleteButton() {
    return QStringLiteral("Entfernen");
}

QString cancelButton() {
    return QStringLiteral("Abbrechen");
}

QString diskFooter(std::int64_t totalBytes) {
    return QStringLiteral("Modelle belegen insgesamt ") +
           ByteSizeFormat::modelSize(std::max<std::int64_t>(totalBytes, 0), GermanFormat::locale());
}

std::optional<QUrl> endpointFromText(const QString& text) {
    std::optional<QUrl> url = StoredURL::parse(trimSpacesAndTabs(text));
    if (!url || url->isRelative() || url->host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QString endpointText(const std::optional<QUrl>& endpoint) {
    return endpoint ? StoredURL::text(*endpoint) : QString();
}

} // namespace wf::SpeechEngineSectionModel
