#include "UI/Settings/LiveStreamingSectionModel.h"

namespace wf::LiveStreamingSectionModel {

QString intro() {
    return QStringLiteral(
        "Zeigt die laufende Transkription in Echtzeit — modellabhängig über Apple SpeechAnalyzer. "
        "Der final eingefügte und gespeicherte Text bleibt die hochwertige "
        "Standard-Transkription; das Live-Bild ist nur eine Vorschau (Doppel-Verarbeitung).");
}

QString pillTitle() {
    return QStringLiteral("Live-Vorschau in der Aufnahme-Pille");
}

QString pillSubtitle() {
    return QStringLiteral(
        "Blendet die laufenden Wörter direkt in der Aufnahme-Pille ein, während du sprichst.");
}

QString egressTitle() {
    return QStringLiteral("Live-Partials über die externe API streamen");
}

QString egressSubtitle() {
    return QStringLiteral(
        "Sendet partielle Transkripte live über GET /api/v1/stream. Setzt die aktivierte externe "
        "API voraus.");
}

Capability capability(const std::optional<bool>& engineAvailable, bool engineExists) {
    if (!engineExists) {
        return {
            QStringLiteral("exclamationmark.triangle"),
            QStringLiteral("Modellabhängig — benötigt die Apple-Streaming-Engine (SpeechAnalyzer), die es "
                           "auf diesem System nicht gibt."),
            false};
    }
    if (!engineAvailable) {
        return {QStringLiteral("hourglass"), QString::fromUtf8("Verfügbarkeit wird geprüft …"), false};
    }
    if (*engineAvailable) {
        return {QStringLiteral("checkmark.circle"),
                QStringLiteral("Apple SpeechAnalyzer ist bereit (Deutsch, auf dem Gerät)."), false};
    }
    return {
        QStringLiteral("exclamationmark.triangle"),
        QStringLiteral("Modellabhängig — benötigt die Apple-Streaming-Engine (SpeechAnalyzer). Das deutsche "
                       "Sprachmodell ist noch nicht installiert."),
        true};
}

bool switchesEnabled(const std::optional<bool>& engineAvailable) {
    return engineAvailable == true;
}

} // namespace wf::LiveStreamingSectionModel
