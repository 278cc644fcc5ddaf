#pragma once

#include "EgressAPI/EgressAPIServerState.h"
#include "EgressAPI/EgressHealthProbe.h"
#include "Settings/Domains/EgressAccessMode.h"
#include "Settings/Domains/EgressAuthenticationMode.h"
#include "Settings/Setting.h"
#include "UI/Settings/SettingsTexts.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class EgressAPIServer;
class EgressEventHub;
class EgressTokenStore;
class KeychainWorker;
class PortConflictSheetModel;

// "Externe API": the switch, the port, the access and authentication modes
// (the unsafe LAN choices ask first), the token, and while the API is on the
// status card fed by the server, its clients and the self-probe, and the
// example request. Every choice is written into the settings at once; the
// supervisor applies it. `changed` follows the settings, the shown token and
// the last error; `statusChanged` the server, the clients and the probe.
// GUI thread; the token is read and made on a worker (the keyring may take
// seconds), and the token actions answer when it is done.
class EgressAPISectionModel : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        Setting<bool> enabled;
        Setting<std::uint16_t> port;
        Setting<EgressAccessMode> accessMode;
        Setting<EgressAuthenticationMode> authMode;
        // Each may be null: no token actions, no client count, no status.
        std::shared_ptr<EgressTokenStore> tokenStore;
        EgressEventHub* eventHub = nullptr;
        EgressAPIServer* server = nullptr;
    };
    explicit EgressAPISectionModel(Inputs inputs, QObject* parent = nullptr);
    ~EgressAPISectionModel() override;

    static constexpr int minPort = 1024;
    static constexpr int maxPort = 65535;

    bool enabled() const { return in_.enabled.get(); }
    std::uint16_t port() const { return in_.port.get(); }
    EgressAccessMode accessMode() const { return in_.accessMode.get(); }
    EgressAuthenticationMode authMode() const { return in_.authMode.get(); }
    void setEnabled(bool on);
    // Clamped to the range the field allows.
    void setPort(int port);

    // A choice that asks first: the question's texts and what confirming does.
    struct Question {
        QString title;
        QString message;
        QString confirm;
        std::function<void()> onConfirm;
    };
    // Applies the mode at once, or returns the question to ask first (the
    // local network; no token while the local network is on). The tailnet
    // mode is never chosen.
    std::optional<Question> selectAccessMode(EgressAccessMode mode);
    std::optional<Question> selectAuthMode(EgressAuthenticationMode mode);
    static QList<EgressAccessMode> accessModes();
    static QList<EgressAuthenticationMode> authModes();
    static EgressSectionTexts::OptionRowText accessRow(EgressAccessMode mode);
    EgressSectionTexts::OptionRowText authRow(EgressAuthenticationMode mode) const;
    static bool isSelectable(EgressAccessMode mode);

    // The token shown in the clear; none while hidden. Switching the API off
    // hides it.
    const std::optional<QString>& displayedToken() const { return displayedToken_; }
    // Shows the stored token (a new one when none is stored), or hides it.
    void toggleToken();
    // Hands `copy` the token to put on the clipboard: the shown one, the
    // stored one or a new one; on failure the error is shown instead.
    void tokenForCopying(std::function<void(const QString&)> copy);
    // A new token; while the API is on it is switched off and on again, so
    // the server closes every connection and clients come back with it.
    void regenerateToken();
    // A token action waits for the keyring; further ones are not taken
    // until it answered.
    bool tokenBusy() const { return tokenBusy_; }
    // The last token error; empty: none.
    const QString& lastError() const { return lastError_; }

    // Hands `copy` the example command to put on the clipboard: with the
    // token filled in (concealed on the clipboard) unless no token is
    // required; nothing on a token failure.
    struct ClipboardText {
        QString text;
        bool concealed = false;
    };
    void exampleForCopying(std::function<void(const ClipboardText&)> copy);
    QString example() const;
    QString exampleNote() const;

    bool isRunning() const { return serverState_.kind == EgressAPIServerState::Kind::running; }
    EgressSectionTexts::StatusCard statusCard() const;
    QString selfTestText() const;
    EgressHealthProbe& probe() const { return *probe_; }
    // The self-probe runs only while the section is on screen.
    void setWatched(bool watched);
    void probeNow();

    // The port sheet's model for the stored port; a free port it finds
    // becomes the stored one.
    PortConflictSheetModel* makePortSheetModel();

    static QString masterTitle();
    static QString masterInfo();
    static QString masterFootnote();
    static QString portTitle();
    static QString diagnoseName();
    static QString accessTitle();
    static QString authTitle();
    static QString tokenTitle();
    static QString tokenInfo();
    QString showTokenName() const;
    static QString copyTokenName();
    static QString regenerateName();
    static QString tokenHiddenNote();
    static QString copiedNote();
    static QString testNowName();
    static QString exampleTitle();
    static QString copyExampleName();
    static QString cancelName();

Q_SIGNALS:
    void changed();
    void statusChanged();

private:
    void settingsChanged();
    void setLastError(const QString& text);
    // Asks the token store on the worker for the stored token, or for a new
    // one (`renew`, or when none is stored); `then` gets it and whether it is
    // new. A failure is shown as the last error instead.
    void askToken(bool renew, std::function<void(const QString& token, bool made)> then);
    // A new token was made: shown, and the running API restarted with it.
    void takeNewToken(const QString& token);

    Inputs in_;
    QPointer<EgressEventHub> hub_;
    EgressAPIServerState serverState_;
    std::unique_ptr<EgressHealthProbe> probe_;
    int activeClients_ = 0;
    std::optional<QString> displayedToken_;
    QString lastError_;
    std::shared_ptr<KeychainWorker> tokenWorker_;
    bool tokenBusy_ = false;
    bool wasEnabled_ = false;
    std::vector<SettingObserver> observers_;
};

} // namespace wf
