#pragma once

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

namespace wf {

class KeychainStore;
class KeychainWorker;
struct KeychainError;

// Where a connection test against a remote endpoint stands.
struct RemoteAPIConnectionTestStatus {
    enum class Case {
        idle,    // nothing to show: initial, and after every edit
        running, // a test request is under way
        success, // `latencyMs`
        failure, // `message`, shown as it is
    };

    Case state = Case::idle;
    int latencyMs = 0;
    QString message;

    static RemoteAPIConnectionTestStatus idle() { return {}; }
    static RemoteAPIConnectionTestStatus running() { return {Case::running, 0, {}}; }
    static RemoteAPIConnectionTestStatus success(int latencyMs) { return {Case::success, latencyMs, {}}; }
    static RemoteAPIConnectionTestStatus failure(QString message) {
        return {Case::failure, 0, std::move(message)};
    }

    bool operator==(const RemoteAPIConnectionTestStatus&) const = default;
};

// The controller behind the shared remote-endpoint editor (endpoint, model, API
// key, connection test). Each remote backend (speech-to-text, smoothing) has its
// own subclass with its own keychain item and test request; this base holds the
// state the editor observes and tells it of every real change.
//
// GUI thread only: every getter, setter and operation is called there, and the
// signals are emitted there. The keyring is never asked there: reads, saves
// and removals of the key run on a worker of the controller's own and answer
// here (see `storedAPIKeyCheck`).
class RemoteAPIBackendController : public QObject {
    Q_OBJECT

public:
    explicit RemoteAPIBackendController(QObject* parent = nullptr);
    ~RemoteAPIBackendController() override;

    // The key the user is typing and has not saved yet.
    const QString& pendingAPIKey() const { return pendingAPIKey_; }
    void setPendingAPIKey(const QString& key);

    // Whether the editor shows its delete confirmation. The editor sets and
    // clears it; controllers never change it.
    bool showDeleteAPIKeyConfirmation() const { return showDeleteAPIKeyConfirmation_; }
    void setShowDeleteAPIKeyConfirmation(bool show);

    // Whether a key is stored, and its masked form (absent when none is), as
    // the keyring last answered.
    bool hasStoredAPIKey() const { return storedAPIKeyMask_.has_value(); }
    const std::optional<QString>& storedAPIKeyMask() const { return storedAPIKeyMask_; }

    // Where asking the keyring about the key stands.
    enum class StoredAPIKeyCheck {
        answered,   // the stored-key state is the keyring's last answer
        checking,   // a read, save or removal is under way
        unanswered, // the last read got no answer; `storedAPIKeyProblem` says why
    };
    StoredAPIKeyCheck storedAPIKeyCheck() const { return storedAPIKeyCheck_; }
    // Why the keyring gave no answer (German), while `unanswered`.
    const QString& storedAPIKeyProblem() const { return storedAPIKeyProblem_; }

    const RemoteAPIConnectionTestStatus& connectionTestStatus() const { return connectionTestStatus_; }

    // Whether the test button is enabled: the backend is the selected remote
    // one, endpoint and model are set, and no test is running.
    virtual bool canRunConnectionTest() const = 0;

    // Stores the pending key (trimmed; nothing happens when nothing is left)
    // in the keyring item, then empties the field (unless it was edited
    // meanwhile) and refreshes the stored-key state. A refused write is only
    // logged and leaves the field as it was. Returns at once; the keyring
    // answers later.
    virtual void saveAPIKey();
    // Removes the stored key and refreshes the stored-key state; as the save.
    virtual void deleteAPIKey();
    // Sets the status to running at once and to success or failure when the
    // request ends; "Endpoint oder Modell fehlt." without sending anything
    // when endpoint or model is missing.
    virtual void runConnectionTest() = 0;
    // Back to idle. A test still under way no longer reports: its result
    // belongs to the values before the edit that called this.
    void resetConnectionTest();
    // Re-reads the stored key: `checking` at once, the answer or the reason
    // there is none later. The editor never calls it; the settings pages and
    // the key operations do.
    virtual void refreshStoredAPIKeyState();

    // A key as it may be shown: trimmed of white space and line breaks, then
    //   - under 8 characters: one "•" per character, at least one;
    //   - under 16 characters: "••••" and the last 2 characters;
    //   - otherwise the first 3 characters (6 when the key starts with the usual
    //     two-letter-and-hyphen secret-key prefix), "••••" and the last 3.
    // Characters are user-perceived characters. Pure; any thread.
    static QString maskAPIKey(const QString& key);

Q_SIGNALS:
    void pendingAPIKeyChanged();
    void showDeleteAPIKeyConfirmationChanged();
    // `hasStoredAPIKey`, `storedAPIKeyMask` or `storedAPIKeyCheck` changed.
    void storedAPIKeyStateChanged();
    void connectionTestStatusChanged();
    // The inputs of `canRunConnectionTest` may have changed: emitted with every
    // status change, and by subclasses when their configuration changes.
    void canRunConnectionTestChanged();

protected:
    // The keyring item that holds the key; `logName` ("LLM") names it in the
    // log. Without a keyring nothing is stored and the key operations do
    // nothing.
    void useKeychainItem(std::shared_ptr<KeychainStore> keychain, QString service, QString account,
                         QString logName);
    // The stored key as last read (absent when none is stored); only its mask
    // is kept.
    void setStoredAPIKey(const std::optional<QString>& key);
    void setConnectionTestStatus(RemoteAPIConnectionTestStatus status);
    // A test request starts: the status turns running, and the returned token
    // identifies this test. Its result goes through `finishConnectionTest`,
    // which drops it when a reset or a newer test came in between.
    std::uint64_t startConnectionTest();
    void finishConnectionTest(std::uint64_t token, RemoteAPIConnectionTestStatus status);

private:
    // A keyring call is under way (its number) / answered.
    std::uint64_t beginKeyCall();
    void endKeyCall();
    void setStoredAPIKeyCheck(StoredAPIKeyCheck check);
    // What a read of the key answered: the stored state, or why it is unknown.
    void takeStoredAPIKeyAnswer(const std::expected<std::optional<QString>, KeychainError>& loaded);

    QString pendingAPIKey_;
    bool showDeleteAPIKeyConfirmation_ = false;
    std::optional<QString> storedAPIKeyMask_;
    StoredAPIKeyCheck storedAPIKeyCheck_ = StoredAPIKeyCheck::answered;
    QString storedAPIKeyProblem_;
    QString lastReadProblem_; // empty: the last read was answered
    std::shared_ptr<KeychainStore> keychain_;
    std::shared_ptr<KeychainWorker> keyWorker_;
    QString keyService_;
    QString keyAccount_;
    QString keyLogName_;
    int keyCalls_ = 0;                // keyring calls asked for and not answered yet
    std::uint64_t keyCallsAsked_ = 0; // every keyring call asked for, numbered
    std::uint64_t pendingRead_ = 0;   // the number of a plain read not answered yet; 0: none
    RemoteAPIConnectionTestStatus connectionTestStatus_;
    std::uint64_t connectionTestGeneration_ = 0;
};

// One small status badge after a backend row's title: a text and its colour.
struct BackendStatusBadge {
    enum class Color { green, blue, red, secondary };

    QString label;
    Color color = Color::secondary;

    bool operator==(const BackendStatusBadge&) const = default;
};

// The status badges of a local model, worded and coloured in one place for the
// speech-engine and the smoothing rows. Pure; any thread.
namespace BackendStatusBadges {
// "geladen" in green, then the size on disk in blue (a negative size shows as 0).
QList<BackendStatusBadge> loaded(std::int64_t diskBytes, const QLocale& locale = QLocale::system());
// "lädt …" in blue: a download or check is under way.
QList<BackendStatusBadge> loading();
// "Fehler" in red: the last download failed.
QList<BackendStatusBadge> error();
// The label, red when it belongs to the selected choice, grey otherwise.
QList<BackendStatusBadge> missing(const QString& label, bool isActive);
} // namespace BackendStatusBadges

namespace ByteSizeFormat {
// A model's size in megabytes (one decimal) or gigabytes (two decimals, also
// above 999 GB), decimal units as file managers show them, in the locale's
// number format without trailing zeros; a negative count shows as 0.
QString modelSize(std::int64_t bytes, const QLocale& locale = QLocale::system());
} // namespace ByteSizeFormat

} // namespace wf
