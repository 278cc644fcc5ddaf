#include "UI/Settings/EgressAPISectionModel.h"

#include "EgressAPI/EgressAPIServer.h"
#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressLocalAddresses.h"
#include "EgressAPI/EgressTokenStore.h"
#include "UI/Settings/PortConflictSheetModel.h"

#include <QTimer>
#include <algorithm>

namespace wf {

namespace {

QString tokenErrorText(const EgressTokenError& error) {
    if (error.kind == EgressTokenError::Kind::keychain) {
        return error.keychain.userText();
    }
    return QStringLiteral("Es stehen keine Zufallszahlen zur Verfügung.");
}

QString tokenUnreadable(const QString& description) {
    return QStringLiteral("Token konnte nicht gelesen werden: ") + description;
}

} // namespace

EgressAPISectionModel::EgressAPISectionModel(Inputs inputs, QObject* parent)
    : QObject(parent)
    , in_(inputs)
    , hub_(in_.eventHub)
    , probe_(std::make_unique<EgressHealthProbe>())
    , wasEnabled_(in_.enabled.get()) {
    probe_->setWatched(false); // until shown
    observers_.emplace_back(in_.enabled, [this](bool) { settingsChanged(); });
    observers_.emplace_back(in_.port, [this](std::uint16_t) { settingsChanged(); });
    observers_.emplace_back(in_.accessMode, [this](EgressAccessMode) { settingsChanged(); });
    observers_.emplace_back(in_.authMode, [this](EgressAuthenticationMode) { settingsChanged(); });
    if (in_.server != nullptr) {
        serverState_ = in_.server->state();
        connect(in_.server, &EgressServerControl::stateChanged, this,
                [this](const EgressAPIServerState& state) {
                    if (state != serverState_) {
                        serverState_ = state;
                        Q_EMIT statusChanged();
                    }
                });
        probe_->bind(in_.server);
    }
    connect(probe_.get(), &EgressHealthProbe::changed, this, &EgressAPISectionModel::statusChanged);
    if (hub_) {
        activeClients_ = hub_->activeClientCount();
        connect(hub_, &EgressEventHub::activeClientCountChanged, this, [this](int count) {
            activeClients_ = count;
            Q_EMIT statusChanged();
        });
    }
}

EgressAPISectionModel::~EgressAPISectionModel() = default;

void EgressAPISectionModel::settingsChanged() {
    const bool enabled = in_.enabled.get();
    if (wasEnabled_ && !enabled) {
        displayedToken_.reset(); // switching off hides a shown token
    }
    wasEnabled_ = enabled;
    Q_EMIT changed();
}

void EgressAPISectionModel::setEnabled(bool on) {
    in_.enabled.set(on);
}

void EgressAPISectionModel::setPort(int port) {
    in_.port.set(static_cast<std::uint16_t>(std::clamp(port, minPort, maxPort)));
}

QList<EgressAccessMode> EgressAPISectionModel::accessModes() {
    return {EgressAccessMode::loopback, EgressAccessMode::tailnet, EgressAccessMode::lanPlaintext};
}

QList<EgressAuthenticationMode> EgressAPISectionModel::authModes() {
    return {EgressAuthenticationMode::bearerToken, EgressAuthenticationMode::none};
}

EgressSectionTexts::OptionRowText EgressAPISectionModel::accessRow(EgressAccessMode mode) {
    return EgressSectionTexts::accessRow(mode);
}

EgressSectionTexts::OptionRowText EgressAPISectionModel::authRow(EgressAuthenticationMode mode) const {
    return EgressSectionTexts::authRow(mode, accessMode());
}

bool EgressAPISectionModel::isSelectable(EgressAccessMode mode) {
    return mode != EgressAccessMode::tailnet;
}

std::optional<EgressAPISectionModel::Question>
EgressAPISectionModel::selectAccessMode(EgressAccessMode mode) {
    if (mode == accessMode() || !isSelectable(mode)) {
        return std::nullopt;
    }
    if (mode == EgressAccessMode::loopback) {
        in_.accessMode.set(mode);
        return std::nullopt;
    }
    return Question{
        QStringLiteral("Lokales Netzwerk freigeben?"),
        QStringLiteral(
            "Der HTTP-Server bindet dann auf alle Interfaces (0.0.0.0 und ::) und ist von anderen "
            "Geräten im Netzwerk direkt erreichbar. Die Verbindung ist unverschlüsselt — Diktate und "
            "ein etwaiges Bearer-Token können im Netzwerk mitgelesen werden. Nur in einem "
            "kontrollierten, vertrauenswürdigen Netzwerk aktivieren."),
        QStringLiteral("Aktivieren"),
        [access = in_.accessMode] { access.set(EgressAccessMode::lanPlaintext); }};
}

std::optional<EgressAPISectionModel::Question>
EgressAPISectionModel::selectAuthMode(EgressAuthenticationMode mode) {
    if (mode == authMode()) {
        return std::nullopt;
    }
    if (mode == EgressAuthenticationMode::none && accessMode() == EgressAccessMode::lanPlaintext) {
        // What the server really does: beyond this machine the token stays
        // required for everything but the health check.
        return Question{
            QStringLiteral("Unsicherer anonymer LAN-Zugriff"),
            QStringLiteral(
                "Programme auf diesem Rechner können dann ohne Token zugreifen. Andere Geräte im "
                "Netzwerk brauchen für Diktate und Verlauf weiter das Token, erreichen ohne Token "
                "aber den Health-Check. Die Daten werden unverschlüsselt übertragen: ein Token, das "
                "ein Gerät mitsendet, kann im Netzwerk mitgelesen werden."),
            QStringLiteral("Trotzdem unverschlüsselt freigeben"),
            [auth = in_.authMode] { auth.set(EgressAuthenticationMode::none); }};
    }
    in_.authMode.set(mode);
    return std::nullopt;
}

void EgressAPISectionModel::setLastError(const QString& text) {
    if (lastError_ != text) {
        lastError_ = text;
        Q_EMIT changed();
    }
}

void EgressAPISectionModel::toggleToken() {
    if (displayedToken_) {
        displayedToken_.reset();
        Q_EMIT changed();
        return;
    }
    if (in_.tokenStore == nullptr) {
        return;
    }
    const auto stored = in_.tokenStore->current();
    if (!stored) {
        setLastError(tokenUnreadable(stored.error().userText()));
        return;
    }
    if (!*stored) {
        regenerateToken();
        return;
    }
    displayedToken_ = **stored;
    Q_EMIT changed();
}

std::optional<QString> EgressAPISectionModel::tokenForCopying() {
    if (displayedToken_) {
        return displayedToken_;
    }
    if (in_.tokenStore == nullptr) {
        return std::nullopt;
    }
    const auto stored = in_.tokenStore->current();
    if (!stored) {
        // A keyring that could not be asked never leads to a new token.
        setLastError(tokenUnreadable(stored.error().userText()));
        return std::nullopt;
    }
    if (*stored) {
        return **stored;
    }
    const auto created = in_.tokenStore->regenerate();
    if (!created) {
        setLastError(EgressSectionTexts::tokenFailed(tokenErrorText(created.error())));
        return std::nullopt;
    }
    return *created;
}

void EgressAPISectionModel::regenerateToken() {
    if (in_.tokenStore == nullptr) {
        return;
    }
    const auto created = in_.tokenStore->regenerate();
    if (!created) {
        setLastError(EgressSectionTexts::tokenFailed(tokenErrorText(created.error())));
        return;
    }
    displayedToken_ = *created;
    lastError_.clear();
    if (in_.enabled.get()) {
        // Off and on again: the server closes every connection and clients
        // come back with the new token.
        in_.enabled.set(false);
        displayedToken_ = *created; // switching off hid it
        QTimer::singleShot(0, this, [enabled = in_.enabled] { enabled.set(true); });
    }
    Q_EMIT changed();
}

std::optional<EgressAPISectionModel::ClipboardText> EgressAPISectionModel::exampleForCopying() {
    const EgressAuthenticationMode auth = authMode();
    if (auth == EgressAuthenticationMode::none) {
        return ClipboardText{EgressSectionTexts::curlExample(port(), auth), false};
    }
    const std::optional<QString> token = tokenForCopying();
    if (!token) {
        return std::nullopt;
    }
    return ClipboardText{EgressSectionTexts::exampleWithToken(port(), auth, *token), true};
}

QString EgressAPISectionModel::example() const {
    return EgressSectionTexts::curlExample(port(), authMode());
}

QString EgressAPISectionModel::exampleNote() const {
    return EgressSectionTexts::exampleNote(authMode());
}

EgressSectionTexts::StatusCard EgressAPISectionModel::statusCard() const {
    const auto exposure = EgressSectionTexts::exposure(
        serverState_, serverState_.accessMode == EgressAccessMode::lanPlaintext ? EgressLocalAddresses::ipv4()
                                                                                : QStringList());
    return EgressSectionTexts::statusCard(exposure, probe_->reachability(), activeClients_);
}

QString EgressAPISectionModel::selfTestText() const {
    return EgressSectionTexts::selfTestDescription(probe_->lastCheckAt(), probe_->lastHTTPStatus());
}

void EgressAPISectionModel::setWatched(bool watched) {
    probe_->setWatched(watched);
}

void EgressAPISectionModel::probeNow() {
    probe_->probeNow();
}

PortConflictSheetModel* EgressAPISectionModel::makePortSheetModel() {
    return new PortConflictSheetModel(port(), [port = in_.port](std::uint16_t chosen) { port.set(chosen); });
}

QString EgressAPISectionModel::masterTitle() {
    return QStringLiteral("Externe API aktivieren");
}

QString EgressAPISectionModel::masterInfo() {
    return QStringLiteral(
        "Geeignet für Workflows, in denen externe Tools die finalen Transkripte aus Wortfunk in eigene "
        "Pipelines "
        "übernehmen — z. B. Obsidian-Plugins, Texteditoren, Automatisierungs-Skripte, eigene Web-UIs. Jeder "
        "fertige "
        "Diktat-Eintrag wird live per Server-Sent Event ausgeliefert; per Polling lassen sich verpasste "
        "Einträge "
        "nachholen. 'Erreichbar über' steuert, von wo aus zugegriffen werden kann; 'Zugriffsschutz' steuert, "
        "ob "
        "ein "
        "Bearer-Token nötig ist.");
}

QString EgressAPISectionModel::masterFootnote() {
    return QStringLiteral(
        "Liefert finale Transkripte an Konsumenten (SSE-Stream + Polling). Default: nur dieser "
        "Rechner, Bearer-Token im Schlüsselbund.");
}

QString EgressAPISectionModel::portTitle() {
    return QStringLiteral("Port");
}

QString EgressAPISectionModel::diagnoseName() {
    return QStringLiteral("Port-Konflikt diagnostizieren (lsof)");
}

QString EgressAPISectionModel::accessTitle() {
    return QStringLiteral("Erreichbar über");
}

QString EgressAPISectionModel::authTitle() {
    return QStringLiteral("Zugriffsschutz");
}

QString EgressAPISectionModel::tokenTitle() {
    return QStringLiteral("Token");
}

QString EgressAPISectionModel::tokenInfo() {
    return QStringLiteral(
        "32-Byte-Bearer-Token im Schlüsselbund. Andere Programme brauchen für den Zugriff deine Freigabe. "
        "'Neu generieren' droppt alle aktiven SSE-Verbindungen — Konsumenten müssen sich danach mit dem "
        "neuen "
        "Token "
        "erneut anmelden.");
}

QString EgressAPISectionModel::showTokenName() const {
    return displayedToken_ ? QStringLiteral("Verbergen") : QStringLiteral("Anzeigen");
}

QString EgressAPISectionModel::copyTokenName() {
    return QStringLiteral("Kopieren");
}

QString EgressAPISectionModel::regenerateName() {
    return QStringLiteral("Neu generieren");
}

QString EgressAPISectionModel::tokenHiddenNote() {
    return QStringLiteral("Token verborgen. Klick 'Anzeigen' oder 'Kopieren'.");
}

QString EgressAPISectionModel::copiedNote() {
    return QStringLiteral("In Zwischenablage kopiert.");
}

QString EgressAPISectionModel::testNowName() {
    return QStringLiteral("Jetzt testen");
}

QString EgressAPISectionModel::exampleTitle() {
    return QStringLiteral("Beispiel (SSE)");
}

QString EgressAPISectionModel::copyExampleName() {
    return QStringLiteral("Befehl in die Zwischenablage kopieren");
}

QString EgressAPISectionModel::cancelName() {
    return QStringLiteral("Abbrechen");
}

} // namespace wf
