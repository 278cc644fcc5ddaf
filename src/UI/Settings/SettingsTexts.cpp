/*
 * Turns settings state into the German texts, badges and colours the settings sections show. The
 * functions keep no state: the result follows from the arguments, the fixed strings and the shared
 * format helpers. For the external API the path has two steps: exposure reduces the server's state
 * and access mode to one variant, and statusCard visits that variant to produce title, symbol,
 * colour and detail lines. The curl example is likewise built once with a placeholder, which
 * exampleWithToken then fills in.
 */
#include "UI/Settings/SettingsTexts.h"

#include "UI/Components/GermanFormat.h"
#include "UI/Components/SharedControls.h"

#include <QLocale>

namespace wf {

namespace {

// Spaces and tabs at both ends.
QString trimBlanks(const QString& text) {
    // Two indices close in on the text from both ends. For a space, a tab, "ab" and a space, first
    // stops at 2 and last at 4, so mid(2, 2) gives "ab". The second loop is bounded by first, so a
    // text of blanks alone ends with both equal and yields an empty string. Line breaks are not
    // removed.
    qsizetype first = 0;
    qsizetype last = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && blank(text.at(first))) {
        ++first;
    }
    while (last > first && blank(text.at(last - 1))) {
        --last;
    }
    return text.mid(first, last - first);
}

} // namespace

// Names the engine in use. In local mode, an engine other than Parakeet is described as Whisper,
// so a further local engine needs its own branch here.
QString STTEngineSummary::description(const STTBackendConfig& config) {
    switch (config.mode) {
    case STTEngineMode::local:
        return config.localEngine == LocalSTTEngine::parakeetTdtV3
                   ? QStringLiteral("Parakeet TDT v3 (libparakeet, in-process)")
                   : QStringLiteral("Whisper Large v3 (whisper.cpp, in-process)");
    case STTEngineMode::appleSpeech:
        return QStringLiteral("System-Spracherkennung (on-device)");
    case STTEngineMode::remote: {
        // Trimming comes before the empty check so that a model name made of blanks counts as not
        // set; the trimmed name is also the one shown.
        const QString model = trimBlanks(config.model);
        return model.isEmpty() ? QStringLiteral("Externe API (Modell nicht gesetzt)")
                               : QStringLiteral("Externe API (") + model + QStringLiteral(")");
    }
    }
    // Reached only when the mode matches none of the cases. Without a default label, a compiler
    // can warn about an enumerator that has no case.
    return {};
}

// Recording takes precedence: while a combination is being captured, the mode has no influence on
// the hint.
QString SettingsTexts::hotkeyModeHint(bool recording, HotkeyMode mode) {
    if (recording) {
        return QStringLiteral("Halte die gewünschte Kombination gedrückt — mindestens eine Modifier-Taste "
                              "(Strg, Alt, Umschalt, Super, fn) plus optional ein Buchstabe.");
    }
    return mode == HotkeyMode::toggle ? QStringLiteral("Einmal drücken startet, erneut drücken stoppt.")
                                      : QStringLiteral("Taste halten, sprechen, loslassen.");
}

QString SettingsTexts::lastUpdateCheck(const std::optional<QDateTime>& when) {
    if (!when) {
        return QStringLiteral("Noch nicht geprüft");
    }
    const QLocale locale = GermanFormat::locale();
    // Converted to local time before the date and the time are formatted, so both parts come from
    // the same local moment, even where the conversion crosses midnight.
    const QDateTime local = when->toLocalTime();
    return QStringLiteral("Zuletzt geprüft: ") + locale.toString(local.date(), QLocale::ShortFormat) +
           QStringLiteral(", ") + locale.toString(local.time(), QLocale::ShortFormat);
}

QString SettingsTexts::noUpdateSource() {
    return QStringLiteral("Keine Update-Quelle eingerichtet");
}

QString SettingsTexts::updateReady(const QString& displayVersion) {
    return QStringLiteral("Version ") + displayVersion + QStringLiteral(" ist bereit.");
}

QString SettingsTexts::logFileNote(const QString& logFolder, const QString& homeFolder) {
    QString shown = logFolder;
    // The slash in the prefix test keeps the match on a folder boundary. With the home folder
    // "/home/ab", "/home/ab/logs" is shortened but "/home/abc/logs" is not. homeFolder is expected
    // without a trailing slash, since one is appended here. An empty home folder turns shortening
    // off; otherwise it would match every absolute path.
    if (!homeFolder.isEmpty() && (shown == homeFolder || shown.startsWith(homeFolder + QLatin1Char('/')))) {
        // The remainder keeps its leading slash: cutting the 8 characters of "/home/ab" leaves
        // "/logs", which gives "~/logs".
        shown = QStringLiteral("~") + shown.mid(homeFolder.size());
    }
    // Ends the path with exactly one added slash where none is present: "~/logs" becomes
    // "~/logs/", and the home folder itself becomes "~/".
    if (!shown.endsWith(QLatin1Char('/'))) {
        shown += QLatin1Char('/');
    }
    return QStringLiteral("Schreibt JSON-Lines-Logs (Schema v2) nach ") + shown +
           QStringLiteral(". Inhalt: Hotkey-, Audio-, STT-, Glättungs- und Inject-Pfad mit "
                          "Per-Diktat-Session-IDs. Kein Transkriptinhalt.");
}

// The description is shown unchanged after the prefix, so the caller passes text that is fit for
// the user. The other failure texts here work the same way.
QString SettingsTexts::exportFailed(const QString& description) {
    return QStringLiteral("Export fehlgeschlagen: ") + description;
}

QString SettingsTexts::autostartFailed(const QString& description) {
    return QStringLiteral("Autostart konnte nicht gesetzt werden: ") + description;
}

// The values are filled by position: heading, badge, colour, subtitle. Heading, badge and subtitle
// are all strings, so swapping two of them would still compile.
EgressSectionTexts::OptionRowText EgressSectionTexts::accessRow(EgressAccessMode mode) {
    switch (mode) {
    case EgressAccessMode::loopback:
        return {
            QStringLiteral("Nur dieser Rechner"), QStringLiteral("Empfohlen"), Palette::green,
            QStringLiteral("Lokale Skripte, Plugins und Automatisierung auf diesem Rechner. Andere Geräte "
                           "können nicht zugreifen.")};
    case EgressAccessMode::tailnet:
        return {QStringLiteral("Tailscale"), QStringLiteral("folgt"), ControlColors::secondary,
                QStringLiteral("Verschlüsselter Zugriff über dein Tailnet. Die geführte Einrichtung folgt in "
                               "einem nächsten Update.")};
    case EgressAccessMode::lanPlaintext:
        return {
            QStringLiteral("Lokales Netzwerk, unverschlüsselt"), QStringLiteral("Expertenmodus"),
            ControlColors::orange,
            QStringLiteral("Direkter Zugriff über die LAN-IP dieses Rechners, ohne Verschlüsselung. Nur für "
                           "kontrollierte Heim- oder Labornetze.")};
    }
    return {};
}

// The access mode matters only without a token; with one, the same row is answered for all modes.
EgressSectionTexts::OptionRowText EgressSectionTexts::authRow(EgressAuthenticationMode mode,
                                                              EgressAccessMode accessMode) {
    if (mode == EgressAuthenticationMode::bearerToken) {
        return {QStringLiteral("Bearer-Token erforderlich"), QStringLiteral("Empfohlen"), Palette::green,
                QStringLiteral("Konsumenten müssen ein Token aus dem Schlüsselbund mitsenden.")};
    }
    // Heading and colour are common to the rows without a token. The switch adds the subtitle,
    // because what an unauthenticated client can reach depends on the access mode, and the badge
    // stays empty except for the unencrypted network.
    OptionRowText row{QStringLiteral("Ohne Token"), {}, ControlColors::orange, {}};
    switch (accessMode) {
    case EgressAccessMode::loopback:
        row.subtitle =
            QStringLiteral("Andere Programme auf diesem Rechner können ohne Token zugreifen. Websites "
                           "im Browser können die Antworten nicht lesen. Den Verlauf im Klartext "
                           "(privacy=full) gibt es weiter nur mit Token.");
        break;
    case EgressAccessMode::tailnet:
        row.subtitle =
            QStringLiteral("Alle durch deine Tailscale-Regeln zugelassenen Geräte können ohne Token "
                           "zugreifen. Den Verlauf im Klartext gibt es über Tailscale nie.");
        break;
    case EgressAccessMode::lanPlaintext:
        // The server asks clients beyond this machine for the token all the
        // same; without it they only reach the health check.
        row.badge = QStringLiteral("Unsicher");
        row.subtitle =
            QStringLiteral("Programme auf diesem Rechner können ohne Token zugreifen. Andere Geräte "
                           "im Netzwerk brauchen für Diktate und Verlauf weiter das Token; ohne "
                           "Token erreichen sie nur den Health-Check. Die Verbindung bleibt "
                           "unverschlüsselt: ein mitgesendetes Token kann mitgelesen werden.");
        break;
    }
    return row;
}

// The server's kind decides first, and the access mode is read only while it is running. A failed
// server in network mode therefore gives Failed with its message, not LanPlaintext. lanAddresses
// is used only for LanPlaintext.
EgressExposureState EgressSectionTexts::exposure(const EgressAPIServerState& state,
                                                 const QStringList& lanAddresses) {
    using Kind = EgressAPIServerState::Kind;
    switch (state.kind) {
    case Kind::running:
        switch (state.accessMode) {
        case EgressAccessMode::loopback:
            return {EgressExposureState::LocalOnly{state.boundPort, state.authenticated}};
        // A running server in this mode is reported as unavailable with a fixed reason; its port
        // and authentication are not passed on.
        case EgressAccessMode::tailnet:
            return {EgressExposureState::TailnetUnavailable{
                QStringLiteral("Tailscale-Integration folgt in einem nächsten Update.")}};
        case EgressAccessMode::lanPlaintext:
            return {EgressExposureState::LanPlaintext{lanAddresses, state.boundPort, state.authenticated}};
        }
        break;
    case Kind::failed:
        return {EgressExposureState::Failed{state.message}};
    case Kind::starting:
        return {EgressExposureState::Starting{}};
    case Kind::stopped:
        break;
    }
    // Besides a stopped server, this also answers for a running one whose access mode matches no
    // case.
    return {EgressExposureState::Stopped{}};
}

namespace {

QString authLine(bool authenticated) {
    return authenticated ? QStringLiteral("Zugriffsschutz: Bearer-Token")
                         : QStringLiteral("Zugriffsschutz: keiner");
}

// Green requires a probe that got through. An unknown result is yellow, which keeps it apart from
// both success and the orange of a refused or timed-out probe.
PaletteColor selfTestColor(EgressHealthProbe::Reachability reachability) {
    switch (reachability) {
    case EgressHealthProbe::Reachability::reachable:
        return Palette::green;
    case EgressHealthProbe::Reachability::refused:
    case EgressHealthProbe::Reachability::timeout:
        return ControlColors::orange;
    case EgressHealthProbe::Reachability::unknown:
        break;
    }
    return Palette::yellow;
}

} // namespace

// A failed probe replaces the client count with a hint on what to check. An unknown result still
// shows the count, so the line does not report a failure before there is one.
QString EgressSectionTexts::clientLine(EgressHealthProbe::Reachability reachability, int activeClients) {
    if (reachability == EgressHealthProbe::Reachability::refused ||
        reachability == EgressHealthProbe::Reachability::timeout) {
        return QStringLiteral("Lokaler Health-Check schlägt fehl — Sandbox oder Firewall prüfen.");
    }
    return QStringLiteral("Aktive Clients: ") +
           GermanFormat::counted(activeClients, QStringLiteral("Client"), QStringLiteral("Clients"));
}

EgressSectionTexts::StatusCard EgressSectionTexts::statusCard(const EgressExposureState& exposure,
                                                              EgressHealthProbe::Reachability reachability,
                                                              int activeClients) {
    // Built once for all states, although only the cards of a reachable server include it.
    const QString clients = clientLine(reachability, activeClients);
    // One overload for each state the exposure can hold: std::visit does not compile if an
    // alternative has none, so a new state has to get its card here.
    struct Visitor {
        EgressHealthProbe::Reachability reachability;
        // A reference to the local string in statusCard. It stays valid because the visitor exists
        // only during the visit call, and the card receives its own copy.
        const QString& clients;

        // The colour follows the self-test here, so a card with this title can still turn orange
        // when the probe is refused or times out, together with the hint in the last line.
        StatusCard operator()(const EgressExposureState::LocalOnly& s) const {
            return {QStringLiteral("Sicher — nur auf diesem Rechner erreichbar"),
                    QStringLiteral("checkmark.shield"),
                    selfTestColor(reachability),
                    {QStringLiteral("Adresse: http://127.0.0.1:%1").arg(s.port),
                     QStringLiteral("Transport: lokal (kein Netzwerk)"), authLine(s.authenticated), clients}};
        }
        StatusCard operator()(const EgressExposureState::TailnetReady& s) const {
            return {QStringLiteral("Sicher über Tailscale erreichbar"),
                    QStringLiteral("lock.shield"),
                    selfTestColor(reachability),
                    {QStringLiteral("Backend: 127.0.0.1:%1").arg(s.port),
                     QStringLiteral("Adresse: ") + s.url.toString(),
                     QStringLiteral("Transport: HTTPS durch Tailscale"), authLine(s.authenticated), clients}};
        }
        StatusCard operator()(const EgressExposureState::TailnetUnavailable& s) const {
            return {QStringLiteral("Tailscale-Modus noch nicht verfügbar"),
                    QStringLiteral("exclamationmark.shield"),
                    ControlColors::orange,
                    {s.reason, QStringLiteral("Der Server bleibt auf Loopback gebunden.")}};
        }
        StatusCard operator()(const EgressExposureState::LanPlaintext& s) const {
            // Only the first address is shown. An empty list gives a readable placeholder, so the
            // port still appears. Unlike the local card, this one stays orange whatever the probe
            // says.
            const QString host = s.addresses.isEmpty() ? QStringLiteral("<LAN-IP>") : s.addresses.first();
            return {QStringLiteral("Unsicher im lokalen Netzwerk erreichbar"),
                    QStringLiteral("exclamationmark.triangle.fill"),
                    ControlColors::orange,
                    {QStringLiteral("Adresse: http://%1:%2").arg(host).arg(s.port),
                     QStringLiteral("Transport: unverschlüsseltes HTTP"), authLine(s.authenticated),
                     clients}};
        }
        StatusCard operator()(const EgressExposureState::Failed& s) const {
            return {QStringLiteral("Bind fehlgeschlagen"),
                    QStringLiteral("xmark.octagon"),
                    Palette::red,
                    {s.reason}};
        }
        StatusCard operator()(const EgressExposureState::Stopped&) const {
            return {QStringLiteral("Externe API ist aus."),
                    QStringLiteral("stop.circle"),
                    ControlColors::secondary,
                    {}};
        }
        StatusCard operator()(const EgressExposureState::Starting&) const {
            return {QStringLiteral("Server startet …"), QStringLiteral("hourglass"), Palette::yellow, {}};
        }
    };
    return std::visit(Visitor{reachability, clients}, exposure.value);
}

QString EgressSectionTexts::selfTestDescription(const std::optional<QDateTime>& lastCheckAt,
                                                const std::optional<int>& lastHTTPStatus) {
    // The time of the last check decides first: without it, a status passed along is ignored and
    // the test counts as running.
    if (!lastCheckAt) {
        return QStringLiteral("Self-Test läuft …");
    }
    // A missing status and a status of 0 both mean that no HTTP answer arrived. Other codes are
    // shown as they are, so 401 reads "HTTP 401" and is not presented as a transport error.
    const QString outcome = lastHTTPStatus && *lastHTTPStatus != 0
                                ? QStringLiteral("HTTP %1").arg(*lastHTTPStatus)
                                : QStringLiteral("Transport-Fehler");
    return QStringLiteral("Letzter Self-Test: ") +
           GermanFormat::locale().toString(lastCheckAt->toLocalTime().time(), QLocale::ShortFormat) +
           QStringLiteral(" — ") + outcome;
}

// Builds the command with the literal text $TOKEN, which suits display because it reveals nothing.
// The option -N turns off curl's output buffering, so events appear as they arrive.
QString EgressSectionTexts::curlExample(std::uint16_t port, EgressAuthenticationMode authMode) {
    QString command = QStringLiteral("curl -N ");
    if (authMode == EgressAuthenticationMode::bearerToken) {
        command += QStringLiteral("-H \"Authorization: Bearer $TOKEN\" ");
    }
    return command + QStringLiteral("http://127.0.0.1:%1/api/v1/events").arg(port);
}

// Has to agree with curlExample: the wording for the mode without a token says that no header is
// needed, and the other explains the placeholder that the command then contains.
QString EgressSectionTexts::exampleNote(EgressAuthenticationMode authMode) {
    if (authMode == EgressAuthenticationMode::none) {
        return QStringLiteral(
            "Im Modus 'Ohne Token' braucht dieser Befehl keinen Authorization-Header. Nur der "
            "Verlauf im Klartext (privacy=full) verlangt weiter das Token.");
    }
    return QStringLiteral("Der Kopier-Knopf fügt dein aktuelles Token bereits ein. Wer den Befehl von Hand "
                          "abtippt, ersetzt `$TOKEN` durch das Token aus 'Anzeigen/Kopieren' oben.");
}

QString EgressSectionTexts::exampleWithToken(std::uint16_t port, EgressAuthenticationMode authMode,
                                             const QString& token) {
    QString command = curlExample(port, authMode);
    // Relies on curlExample spelling the placeholder exactly this way; a change there has to be
    // repeated here. Without bearer authentication the command has no placeholder, so the token is
    // ignored. Otherwise the result contains the real token, the case
    // SettingsClipboard::copyConcealed exists for.
    command.replace(QStringLiteral("$TOKEN"), token);
    return command;
}

QString EgressSectionTexts::tokenFailed(const QString& description) {
    return QStringLiteral("Token konnte nicht erzeugt werden: ") + description;
}

QString PortConflictTexts::question(std::uint16_t port) {
    return QStringLiteral("Wer hört auf 127.0.0.1:%1?").arg(port);
}

// Only builds the command's text; nothing is run here. The state filter limits the output to
// listening sockets, and -n and -P keep addresses and ports numeric, so the port appears as the
// number asked for.
QString PortConflictTexts::commandLine(std::uint16_t port) {
    return QStringLiteral("lsof -iTCP:%1 -sTCP:LISTEN -n -P").arg(port);
}

QString PortConflictTexts::noListener(std::uint16_t port) {
    return QStringLiteral(
               "Kein LISTEN-Socket auf 127.0.0.1:%1 gefunden. Startet die API trotzdem nicht, könnte ein "
               "Listener nur auf einer LAN-IP sitzen — die Loopback-Diagnose sieht den dort nicht.")
        .arg(port);
}

QString PortConflictTexts::noFreePort(std::uint16_t port) {
    // Chained arg calls fill the lowest remaining marker first, so the order counts: searchWindow
    // goes to %1 and the starting port to %2.
    return QStringLiteral("Kein freier Port in den nächsten %1 Ports ab %2 gefunden.")
        .arg(searchWindow)
        .arg(port);
}

} // namespace wf
