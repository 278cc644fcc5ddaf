#pragma once

#include "Crypto/KeychainStore.h"
#include "History/HistoryCrypto.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

class HistoryKeyVault;

namespace AppBootstrap {

// Installs the history field cipher with the key from the secret store
// (service "de.talvik.wortfunk.history", account "field-key"); when the key
// cannot be had, the per-run key stays, two lines are logged and the returned
// error carries the notice for the user. Blocks on the store: tests and
// tools; the application uses HistoryKeyInstaller.
std::expected<void, HistoryCryptoError> installHistoryCrypto(HistoryKeyVault& vault);

} // namespace AppBootstrap

// The history field key as the application gets it at start: the keyring is
// asked on a worker thread, and the start waits for its answer only briefly,
// so a keyring that is locked, shows its unlock prompt or does not answer at
// all holds up neither the start nor a dictation.
//
// - An answer within `startWait` installs the key before the history store
//   opens, as always.
// - Without one the run goes on with the per-run key. Dictations are stored
//   as usual, sealed with it; once the keyring gives the key, it is installed
//   and `installedLate` hands over the per-run cipher so that the texts of
//   this run can be sealed again with the persistent key.
// - A locked keyring gets the desktop's unlock prompt once per start; after
//   that, and while the keyring cannot be asked, the installer asks again
//   after growing delays and whenever `retryNow` is called.
// - A keyring that answers "no key" while the history file holds records (a
//   keyring reset, a data folder copied from elsewhere) is said before the
//   new key is made: those records stay as they are, unreadable with it.
// - A damaged key item is left alone; the run keeps the per-run key.
//
// GUI thread; the keyring calls run on "de.talvik.wortfunk.keyring" threads
// that own what they touch.
class HistoryKeyInstaller final : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::chrono::milliseconds startWait{1500};
        // Delays between attempts while the keyring cannot be asked; the last repeats.
        std::vector<std::chrono::milliseconds> retryDelays{std::chrono::seconds(5), std::chrono::seconds(10),
                                                           std::chrono::seconds(20),
                                                           std::chrono::seconds(30)};
        // How many records the history file holds (worker thread); asked
        // only when the keyring holds no key. An error when they cannot be
        // counted.
        std::function<std::expected<std::int64_t, QString>()> recordsOnDisk;
    };

    enum class State {
        idle,      // not started
        asking,    // the first answer is still out
        installed, // the persistent key is in place
        perRunKey, // the per-run key stays (for now, or for this run when the item is damaged)
    };

    // What the user is told about the history key; none while all is well.
    struct Notice {
        QString headline; // short: "Schlüsselbund gesperrt"
        QString text;     // what it means for the history
    };

    HistoryKeyInstaller(std::shared_ptr<KeychainStore> keychain, Options options, QObject* parent = nullptr);
    ~HistoryKeyInstaller() override;

    // Asks the keyring and waits up to `startWait` for the answer. Call once,
    // before the history store opens.
    void start();
    // Asks again at once (the keyring may be back), unless the key is in
    // place or the per-run key is final.
    void retryNow();

    State state() const { return state_; }
    const std::optional<Notice>& notice() const { return notice_; }
    bool retryPending() const { return retryTimer_.isActive(); }

Q_SIGNALS:
    // The persistent key was installed after the start; texts sealed
    // meanwhile were sealed with `perRunCipher`.
    void installedLate(std::shared_ptr<const wf::HistoryCrypto> perRunCipher);
    void noticeChanged();

private:
    struct Attempt;
    struct Pending;

    void launch(const std::shared_ptr<Pending>& pending);
    void take(const std::shared_ptr<Pending>& pending, bool atStart);
    void handle(const Attempt& attempt, bool atStart);
    void scheduleRetry();
    void setNotice(std::optional<Notice> notice);

    std::shared_ptr<KeychainStore> keychain_;
    Options options_;
    State state_ = State::idle;
    int attemptsOut_ = 0;
    bool failureLogged_ = false;
    bool finalFailure_ = false;
    std::size_t retries_ = 0;
    QTimer retryTimer_;
    std::optional<Notice> notice_;
};

} // namespace wf
