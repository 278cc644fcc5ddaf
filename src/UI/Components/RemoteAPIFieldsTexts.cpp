/*
 * Chooses the wording for the remote API fields from the state passed in, without keeping any of
 * its own. Where a function returns an optional, no value means that there is nothing to show, and
 * RemoteAPIFieldsBlock hides the matching row or label. The two configs at the end supply the
 * examples and the delete message for each kind of backend.
 */
#include "UI/Components/RemoteAPIFieldsTexts.h"

#include "Net/RemoteEndpointPolicy.h"
#include "UI/Components/GermanFormat.h"

#include <QUrl>

namespace wf {

namespace RemoteAPIFieldsTexts {

std::optional<QString> endpointWarning(const QString& endpointText) {
    // Blanks around a pasted address do not count, and a field with nothing but blanks is treated
    // as empty: no warning.
    const QString trimmed = endpointText.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // Strict, because the tolerant mode would quietly repair mistakes: a blank inside the path is
    // reported here, not turned into %20. Validity is settled before the policy sees the URL.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) {
        return QStringLiteral("Keine gültige URL.");
    }
    switch (RemoteEndpointPolicy::evaluate(url)) {
    case RemoteEndpointPolicy::Verdict::allowed:
        return std::nullopt;
    case RemoteEndpointPolicy::Verdict::insecureRemoteHTTP:
        return QStringLiteral(
            "Unverschlüsseltes HTTP an einen anderen Rechner wird abgelehnt. Bitte https:// verwenden.");
    case RemoteEndpointPolicy::Verdict::unsupportedScheme:
        return QStringLiteral("Nur https:// (oder http:// an diesen Rechner) wird unterstützt.");
    case RemoteEndpointPolicy::Verdict::missingHost:
        return QStringLiteral("Der Endpoint braucht einen Hostnamen.");
    }
    // Each case above returns, so this is reached only by a value the switch does not list.
    return std::nullopt;
}

QString endpointNote() {
    return QStringLiteral(
        "Mit einem Remote-Endpoint verlassen Audio oder Text bei jedem Diktat diesen Rechner. "
        "Wortfunk verlangt dafür HTTPS. Unverschlüsseltes HTTP geht nur an diesen Rechner selbst "
        "(localhost, 127.0.0.1, ::1).");
}

QString keyPlaceholder(bool hasStoredAPIKey, const QString& placeholderWhenEmpty) {
    // The config's placeholder counts only while no key is stored; otherwise the field warns that
    // a new key replaces the old one.
    return hasStoredAPIKey ? QStringLiteral("Neuen API-Key eingeben (überschreibt)") : placeholderWhenEmpty;
}

QString keyNote(bool hasStoredAPIKey) {
    if (hasStoredAPIKey) {
        return QStringLiteral("API-Key liegt im Anmelde-Schlüsselbund des Secret Service. Andere Programme "
                              "brauchen für den Zugriff "
                              "deine Freigabe. Wortfunk liest ihn nur zur Request-Zeit; er landet nicht in "
                              "Logs, Settings-Dateien "
                              "oder UserDefaults.");
    }
    return QStringLiteral(
        "Wird auf Klick im Anmelde-Schlüsselbund des Secret Service abgelegt. Für self-hosted "
        "Server meist nicht nötig, OpenAI verlangt einen Key.");
}

// No value means the keyring has answered and the caller may show the mask. `problem` is used only
// for an unanswered check.
std::optional<QString> storedKeyCheck(RemoteAPIBackendController::StoredAPIKeyCheck check,
                                      const QString& problem) {
    using Check = RemoteAPIBackendController::StoredAPIKeyCheck;
    switch (check) {
    case Check::answered:
        return std::nullopt;
    case Check::checking:
        return QStringLiteral("wird geprüft …");
    case Check::unanswered:
        return QStringLiteral("unbekannt – ") + problem;
    }
    return std::nullopt;
}

std::optional<StatusLine> statusLine(const RemoteAPIConnectionTestStatus& status) {
    using Case = RemoteAPIConnectionTestStatus::Case;
    switch (status.state) {
    case Case::idle:
        return std::nullopt;
    case Case::running:
        // The empty symbol tells the caller to hide the icon.
        return StatusLine{{}, QStringLiteral("Teste Verbindung …"), StatusLine::Tone::secondary};
    case Case::success:
        return StatusLine{QStringLiteral("checkmark.circle.fill"),
                          QStringLiteral("Verbindung erfolgreich (") + GermanFormat::count(status.latencyMs) +
                              QStringLiteral(" ms)"),
                          StatusLine::Tone::green};
    case Case::failure:
        return StatusLine{QStringLiteral("xmark.octagon.fill"), status.message, StatusLine::Tone::red};
    }
    return std::nullopt;
}

} // namespace RemoteAPIFieldsTexts

namespace {
// Built during start-up, so neither config function may be called from the initialiser of a global
// in another source file.
const QString kPublicEndpoint = QStringLiteral("https://api.openai.com/v1");
const QString kKeyPrefixPlaceholder = QStringLiteral("sk-…");
} // namespace

RemoteAPIFieldsConfig RemoteAPIFieldsConfig::speechToText() {
    // Filled by position: endpoint example, model example, placeholder without a key, delete
    // message. All four are strings, so swapping two would still compile.
    return {kPublicEndpoint, QStringLiteral("gpt-4o-transcribe"), kKeyPrefixPlaceholder,
            QStringLiteral(
                "Der gespeicherte API-Key wird aus dem Secret-Service-Schlüsselbund entfernt. Ohne Key "
                "schlagen Remote-STT-Requests fehl; die App fällt automatisch auf die lokale Engine "
                "zurück.")};
}

// Differs from speechToText() in the model example and in what the delete message says happens
// without a key.
RemoteAPIFieldsConfig RemoteAPIFieldsConfig::smoothing() {
    return {kPublicEndpoint, QStringLiteral("gpt-4o-mini"), kKeyPrefixPlaceholder,
            QStringLiteral(
                "Der gespeicherte API-Key wird aus dem Secret-Service-Schlüsselbund entfernt. Ohne Key "
                "schlagen Remote-Glättung-Requests fehl; das Diktat läuft dann ohne Layer-3-Glättung "
                "weiter.")};
}

} // namespace wf
