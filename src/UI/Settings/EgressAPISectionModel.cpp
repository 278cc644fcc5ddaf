/*
 * Holds the state behind the API settings and writes choices straight into the shared Setting
 * handles in in_. Such a write comes back through the observers to settingsChanged(), so a change
 * made elsewhere takes the same path to the view. Server state, client count and probe results
 * travel separately and end in statusChanged(). Token actions that need the keyring go through
 * askToken(), which allows one request at a time and hands its result to a callback. With a token
 * already on display, that callback runs before the method returns.
 */
#include "UI/Settings/EgressAPISectionModel.h"

#include "Crypto/KeychainWorker.h"
#include "EgressAPI/EgressAPIServer.h"
#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressLocalAddresses.h"
#include "EgressAPI/EgressTokenStore.h"
#include "UI/Settings/PortConflictSheetModel.h"

#include <QTimer>
#include <algorithm>
#include <utility>

namespace wf {

namespace {

// The keychain kind brings its own text; any other kind is reported as missing random numbers, so
// a new kind would need its own branch.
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
    , in_(std::move(inputs))
    , hub_(in_.eventHub)
    , probe_(std::make_unique<EgressHealthProbe>())
    , wasEnabled_(in_.enabled.get()) {
    probe_->setWatched(false); // until shown
    // The callbacks capture `this`. observers_ is the last member and so is destroyed first, while
    // the state they touch still exists.
    observers_.emplace_back(in_.enabled, [this](bool) { settingsChanged(); });
    observers_.emplace_back(in_.port, [this](std::uint16_t) { settingsChanged(); });
    observers_.emplace_back(in_.accessMode, [this](EgressAccessMode) { settingsChanged(); });
    observers_.emplace_back(in_.authMode, [this](EgressAuthenticationMode) { settingsChanged(); });
    if (in_.server != nullptr) {
        // The signal reports later changes, so the starting state is fetched here.
        serverState_ = in_.server->state();
        connect(in_.server, &EgressServerControl::stateChanged, this,
                [this](const EgressAPIServerState& state) {
                    // A repeated equal state is dropped, which spares the view a redraw.
                    if (state != serverState_) {
                        serverState_ = state;
                        Q_EMIT statusChanged();
                    }
                });
        probe_->bind(in_.server);
    }
    connect(probe_.get(), &EgressHealthProbe::changed, this, &EgressAPISectionModel::statusChanged);
    if (hub_) {
        // Seeded for the same reason as the server state: the signal tells of changes, not of the
        // count at connection time.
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
    // Compares with the previous value so that just the step from on to off hides the token; a new
    // port or mode leaves a shown one standing.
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
    // Clamped before the cast, because narrowing first would wrap: 70000 would turn into 4464,
    // whereas now it becomes 65535, and 80 becomes 1024.
    in_.port.set(static_cast<std::uint16_t>(std::clamp(port, minPort, maxPort)));
}

QList<EgressAccessMode> EgressAPISectionModel::accessModes() {
    // The tailnet mode is listed although isSelectable() refuses it, so the view can show its row
    // disabled. The view finds rows by the enumerator's number, so this order has to match the
    // enumerators.
    return {EgressAccessMode::loopback, EgressAccessMode::tailnet, EgressAccessMode::lanPlaintext};
}

QList<EgressAuthenticationMode> EgressAPISectionModel::authModes() {
    return {EgressAuthenticationMode::bearerToken, EgressAuthenticationMode::none};
}

EgressSectionTexts::OptionRowText EgressAPISectionModel::accessRow(EgressAccessMode mode) {
    return EgressSectionTexts::accessRow(mode);
}

// Not static like accessRow(), because the wording also depends on the current access mode.
EgressSectionTexts::OptionRowText EgressAPISectionModel::authRow(EgressAuthenticationMode mode) const {
    return EgressSectionTexts::authRow(mode, accessMode());
}

bool EgressAPISectionModel::isSelectable(EgressAccessMode mode) {
    return mode != EgressAccessMode::tailnet;
}

std::optional<EgressAPISectionModel::Question>
EgressAPISectionModel::selectAccessMode(EgressAccessMode mode) {
    // Choosing the current mode again must not bring up the question a second time.
    if (mode == accessMode() || !isSelectable(mode)) {
        return std::nullopt;
    }
    // Going back to this machine alone narrows the access, so it needs no question.
    if (mode == EgressAccessMode::loopback) {
        in_.accessMode.set(mode);
        return std::nullopt;
    }
    // Of the listed modes just lanPlaintext gets here. Nothing is written until the caller runs
    // onConfirm, so dropping the question leaves the old mode in place. The function holds a copy
    // of the Setting handle and not the model.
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
    // The question depends on the access mode at the moment of choosing: with loopback active,
    // `none` is written at once by the line at the end.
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
    // The same text again emits nothing here; askToken() emits `changed` at the end of its answer
    // anyway.
    if (lastError_ != text) {
        lastError_ = text;
        Q_EMIT changed();
    }
}

void EgressAPISectionModel::toggleToken() {
    // Hiding needs no keyring, so it works even while a request is under way.
    if (displayedToken_) {
        displayedToken_.reset();
        Q_EMIT changed();
        return;
    }
    askToken(false, [this](const QString& token, bool made) {
        // Nothing was stored, so askToken() made a token. It takes the same path as a renewed one,
        // including the restart of a running API.
        if (made) {
            takeNewToken(token);
            return;
        }
        displayedToken_ = token;
        Q_EMIT changed();
    });
}

void EgressAPISectionModel::tokenForCopying(std::function<void(const QString&)> copy) {
    // The shown token is handed over at once, within this call, without asking the keyring again.
    if (displayedToken_) {
        copy(*displayedToken_);
        return;
    }
    askToken(false, [copy = std::move(copy)](const QString& token, bool) { copy(token); });
}

void EgressAPISectionModel::regenerateToken() {
    // With `renew` set the token is new in every successful answer, so the flag is not needed.
    askToken(true, [this](const QString& token, bool) { takeNewToken(token); });
}

void EgressAPISectionModel::askToken(bool renew, std::function<void(const QString& token, bool made)> then) {
    // The request is dropped and `then` is never called, so callers must not count on an answer.
    // The view disables its token buttons while tokenBusy() holds.
    if (in_.tokenStore == nullptr || tokenBusy_) {
        return;
    }
    // Created on the first request and kept for later ones, so a section that is merely looked at
    // needs no worker.
    if (!tokenWorker_) {
        tokenWorker_ = std::make_shared<KeychainWorker>("de.talvik.wortfunk.egress.token");
    }
    struct Answer {
        // `stored` has three layers: empty when renewing, otherwise an error or a result, and that
        // result is itself empty when the keyring holds no token. `made` stays empty when no new
        // token was attempted.
        std::optional<std::expected<std::optional<QString>, KeychainError>> stored;
        std::optional<std::expected<QString, EgressTokenError>> made;
    };
    tokenBusy_ = true;
    Q_EMIT changed();
    // The job captures the shared pointer to the store and not the model, so the store stays alive
    // until the job is done and no member is touched off the GUI thread.
    tokenWorker_->run(
        [tokens = in_.tokenStore, renew] {
            Answer answer;
            if (!renew) {
                answer.stored = tokens->current();
                // A keyring that could not be asked never leads to a new token.
                if (!*answer.stored || **answer.stored) {
                    return answer;
                }
            }
            // Reached when renewing, or after a read that succeeded but found nothing.
            answer.made = tokens->regenerate();
            return answer;
        },
        this,
        [this, then = std::move(then)](const Answer& answer) {
            // Cleared before `then` runs, so a follow-up may start a request of its own. The
            // closing `changed` lets the view enable its buttons again, after a failure too.
            tokenBusy_ = false;
            if (answer.stored && !*answer.stored) {
                setLastError(tokenUnreadable(answer.stored->error().userText()));
            } else if (answer.made && !*answer.made) {
                setLastError(EgressSectionTexts::tokenFailed(tokenErrorText(answer.made->error())));
            } else {
                // Without `made` the worker returned early with a token in hand, so the three
                // stars pass the outer optional, the result and the inner optional to reach the
                // string.
                then(answer.made ? **answer.made : ***answer.stored, answer.made.has_value());
            }
            Q_EMIT changed();
        });
}

void EgressAPISectionModel::takeNewToken(const QString& token) {
    displayedToken_ = token;
    // An earlier error no longer applies once a new token exists.
    lastError_.clear();
    if (in_.enabled.get()) {
        // Off and on again: the server closes every connection and clients
        // come back with the new token.
        in_.enabled.set(false);
        displayedToken_ = token; // switching off hid it
        // A zero timer runs from the event loop after this call has returned, so "off" stands as a
        // change of its own before "on" follows. With `this` as context the timer is dropped if
        // the model is destroyed.
        QTimer::singleShot(0, this, [enabled = in_.enabled] { enabled.set(true); });
    }
    Q_EMIT changed();
}

void EgressAPISectionModel::exampleForCopying(std::function<void(const ClipboardText&)> copy) {
    const EgressAuthenticationMode auth = authMode();
    // Without authentication the command holds no secret: the keyring is left alone and the text
    // is not marked as concealed.
    if (auth == EgressAuthenticationMode::none) {
        copy(ClipboardText{EgressSectionTexts::curlExample(port(), auth), false});
        return;
    }
    // The authentication mode is the one from the click, while the port is read when the token
    // arrives. If the token request fails or is dropped, `copy` is not called.
    tokenForCopying([this, auth, copy = std::move(copy)](const QString& token) {
        copy(ClipboardText{EgressSectionTexts::exampleWithToken(port(), auth, token), true});
    });
}

QString EgressAPISectionModel::example() const {
    return EgressSectionTexts::curlExample(port(), authMode());
}

QString EgressAPISectionModel::exampleNote() const {
    return EgressSectionTexts::exampleNote(authMode());
}

EgressSectionTexts::StatusCard EgressAPISectionModel::statusCard() const {
    // Goes by the mode the server reports, not by the setting, which may be ahead of it. The local
    // addresses are looked up anew on each call, and just for the LAN mode.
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
    // The new model gets no parent here, so the caller has to settle its ownership. The callback
    // holds a copy of the port handle, and a port chosen in the sheet returns through the observer
    // like any other change.
    return new PortConflictSheetModel(port(), [port = in_.port](std::uint16_t chosen) { port.set(chosen); });
}

// The fixed texts from here on are static, so the view can label its widgets without an instance;
// showTokenName() is the one that depends on state.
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

// Names what the next click does, not the current state, and so has to be read again after each
// `changed`.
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
