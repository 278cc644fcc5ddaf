/*
 * Gets the history field key from the keyring and makes it the process's cipher, either in one
 * blocking call or through an installer that asks on a worker thread. Each question is an attempt:
 * `launch` starts the worker, which fills a shared `Pending`; `take` claims the answer once, and
 * `handle` turns it into a state, a notice and perhaps a retry. The worker touches only its own
 * locals, what it captured and the `Pending`; the installer's members are changed on the GUI
 * thread. `start` has to run first, since `retryNow` does nothing while the state is `idle`.
 */
#include "Bootstrap/HistoryCryptoInstaller.h"

#include "Bootstrap/KeychainHistoryKeyVault.h"
#include "Foundation/MainThread.h"
#include "Foundation/SerialQueue.h"
#include "History/HistoryCryptoKeyStore.h"
#include "History/HistoryCryptoProvider.h"
#include "Logging/AppLog.h"

#include <QLocale>
#include <QPointer>
#include <condition_variable>
#include <mutex>

namespace wf {

namespace AppBootstrap {

std::expected<void, HistoryCryptoError> installHistoryCrypto(HistoryKeyVault& vault) {
    KeychainHistoryCryptoKeyStore store(vault,
                                        QString::fromLatin1(KeychainHistoryCryptoKeyStore::defaultService),
                                        QString::fromLatin1(KeychainHistoryCryptoKeyStore::defaultAccount));
    return HistoryCryptoProvider::installFrom(store);
}

} // namespace AppBootstrap

namespace {

void lifecycle(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::lifecycle, level, message);
}

// What a run without the persistent key means for the history.
QString perRunConsequence(const QString& until) {
    // `until` completes the clause opened by "sobald" and comes without a full stop, for example
    // "er entsperrt ist".
    return QStringLiteral("Der Schlüssel der Diktat-Historie wird geladen, sobald ") + until +
           QStringLiteral(". Bis dahin erscheinen ältere Einträge ohne Text; neue Diktate werden gespeichert "
                          "und dann mit dem Schlüssel versiegelt. Wird Wortfunk vorher beendet, sind die "
                          "Diktate dieser Sitzung danach nicht mehr lesbar.");
}

HistoryKeyInstaller::Notice waitingNotice(KeychainError::Kind kind) {
    switch (kind) {
    case KeychainError::Kind::locked:
        return {QStringLiteral("Schlüsselbund gesperrt"),
                perRunConsequence(QStringLiteral("er entsperrt ist"))};
    case KeychainError::Kind::notResponding:
        return {QStringLiteral("Schlüsselbund antwortet nicht"),
                perRunConsequence(QStringLiteral("er antwortet"))};
    default:
        return {QStringLiteral("Schlüsselbund nicht erreichbar"),
                perRunConsequence(QStringLiteral("er erreichbar ist"))};
    }
}

} // namespace

struct HistoryKeyInstaller::Attempt {
    // Starts as an error, so an attempt never looks like a success before the worker has written
    // its result.
    std::expected<HistoryFieldKey, HistoryCryptoError> key = std::unexpected(HistoryCryptoError{});
    std::optional<KeychainError::Kind> keyring; // why the keyring could not be asked
    // The keyring held no key while the history file held records: how many
    // (-1: some, not counted).
    std::optional<std::int64_t> orphanedRecords;
};

// One attempt's answer, taken once: by the start's wait or by the GUI thread.
struct HistoryKeyInstaller::Pending {
    // Guards `attempt` and `taken`, which the worker and the GUI thread both reach.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Attempt> attempt;
    bool taken = false;
};

HistoryKeyInstaller::HistoryKeyInstaller(std::shared_ptr<KeychainStore> keychain, Options options,
                                         QObject* parent)
    : QObject(parent)
    , keychain_(std::move(keychain))
    , options_(std::move(options)) {
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, &HistoryKeyInstaller::retryNow);
}

HistoryKeyInstaller::~HistoryKeyInstaller() = default;

void HistoryKeyInstaller::start() {
    if (state_ != State::idle) {
        return;
    }
    // Leaves `idle` before the wait: if the wait runs out, the state stays `asking`, and
    // `retryNow` may then start a second attempt beside the first.
    state_ = State::asking;
    auto pending = std::make_shared<Pending>();
    launch(pending);
    {
        std::unique_lock lock(pending->mutex);
        // The predicate also catches an answer stored before the wait began, whose notification
        // would otherwise be missed, and it ignores spurious wake-ups.
        if (!pending->answered.wait_for(lock, options_.startWait,
                                        [&] { return pending->attempt.has_value(); })) {
            lifecycle(
                AppLog::Level::notice,
                QStringLiteral("history key: the keyring has not answered within %1 ms — the run goes on "
                               "with the per-run key until it does")
                    .arg(options_.startWait.count()));
            // The attempt is not cancelled: its answer comes later through the call the worker
            // posts to the main thread, and is then handled as one after the start.
            return;
        }
    }
    // The worker posts its own `take` as well; that one finds `taken` set and returns, so the
    // answer is handled once.
    take(pending, true);
}

void HistoryKeyInstaller::retryNow() {
    // Beside an attempt that waits for the user at the unlock prompt, one
    // more may ask (without a prompt of its own); never more.
    if (state_ == State::idle || state_ == State::installed || attemptsOut_ >= 2 || finalFailure_) {
        return;
    }
    // This attempt stands in for the scheduled one; a timer left running would ask once more soon
    // after.
    retryTimer_.stop();
    launch(std::make_shared<Pending>());
}

void HistoryKeyInstaller::launch(const std::shared_ptr<Pending>& pending) {
    // Counted here and given back in `take`, both on the GUI thread, so the counter needs no lock.
    ++attemptsOut_;
    QPointer self(this);
    // The captured `keychain` keeps the store alive for a worker that outlasts the installer.
    // `self` is only passed through here and is first tested on the main thread, where the
    // installer lives.
    SerialQueue::runOnce("de.talvik.wortfunk.keyring", [self, pending, keychain = keychain_,
                                                        recordsOnDisk = options_.recordsOnDisk] {
        Attempt attempt;
        // The callback runs inside `loadOrCreateKey`, when the vault is about to add a key. It may
        // write to `attempt` by reference because both live on this worker's stack.
        KeychainHistoryKeyVault vault(*keychain, [&attempt, &recordsOnDisk] {
            // Said before the key is made, so the log shows it ahead of the key.
            const auto records = recordsOnDisk ? recordsOnDisk() : std::expected<std::int64_t, QString>(0);
            if (records && *records == 0) {
                return;
            }
            attempt.orphanedRecords = records ? *records : -1;
            lifecycle(AppLog::Level::error,
                      QStringLiteral("history key missing from the keyring while the history holds %1 "
                                     "record(s) — a new key is made; those records stay unreadable with it")
                          .arg(records ? QString::number(*records) : QStringLiteral("uncounted")));
        });
        KeychainHistoryCryptoKeyStore store(vault);
        attempt.key = store.loadOrCreateKey();
        const auto keyringKind = [&]() -> std::optional<KeychainError::Kind> {
            // Only a keychain failure carries a status that can be turned back into a keychain
            // kind; other errors, such as an unreadable key, leave `keyring` empty and so get no
            // retry.
            if (attempt.key || attempt.key.error().kind != HistoryCryptoError::Kind::keychainFailure) {
                return std::nullopt;
            }
            return KeychainHistoryKeyVault::keychainKind(
                HistoryKeyVault::Failure{attempt.key.error().status, {}});
        };
        attempt.keyring = keyringKind();
        if (attempt.keyring == KeychainError::Kind::locked) {
            // The desktop's prompt, once per run; the start does not wait for it.
            if (const auto unlocked = keychain->unlockOnce(); unlocked && *unlocked) {
                // The first answer was given while the keyring was locked, so key and kind are
                // both asked for again; otherwise the attempt would still report `locked`.
                attempt.key = store.loadOrCreateKey();
                attempt.keyring = keyringKind();
            }
        }
        {
            const std::lock_guard lock(pending->mutex);
            pending->attempt = std::move(attempt);
        }
        pending->answered.notify_all();
        // Posted even when `start` is waiting, since the worker cannot know whether that wait has
        // already run out.
        MainThread::post([self, pending] {
            if (self) {
                self->take(pending, false);
            }
        });
    });
}

void HistoryKeyInstaller::take(const std::shared_ptr<Pending>& pending, bool atStart) {
    std::optional<Attempt> attempt;
    {
        const std::lock_guard lock(pending->mutex);
        if (pending->taken || !pending->attempt) {
            return;
        }
        pending->taken = true;
        attempt = std::move(pending->attempt);
    }
    // Lowered before `handle`, so the count it tests there covers only the other attempts.
    --attemptsOut_;
    handle(*attempt, atStart);
}

void HistoryKeyInstaller::handle(const Attempt& attempt, bool atStart) {
    if (state_ == State::installed || finalFailure_) {
        return; // the answer of an attempt overtaken by another
    }
    if (attempt.key) {
        // Has to be read before `install` replaces it: this cipher is the only way to read the
        // texts sealed so far in this run.
        const auto perRun = HistoryCryptoProvider::current();
        HistoryCryptoProvider::install(HistoryCrypto(*attempt.key));
        state_ = State::installed;
        lifecycle(AppLog::Level::info, atStart
                                           ? QStringLiteral("history crypto key loaded from keychain")
                                           : QStringLiteral("history crypto key loaded from keychain after "
                                                            "the start — texts of this run sealed again"));
        if (attempt.orphanedRecords) {
            const auto records = *attempt.orphanedRecords;
            // One record gives the singular sentence, 1200 gives "1.200 ältere Einträge", and -1
            // (not counted) gives "Ältere Einträge" without a number.
            const QString left =
                records == 1
                    ? QStringLiteral("1 älterer Eintrag bleibt unverändert gespeichert, ist mit dem neuen "
                                     "Schlüssel aber nicht lesbar und erscheint ohne Text.")
                    : (records > 0 ? QLocale(QLocale::German, QLocale::Germany).toString(records) +
                                         QStringLiteral(" ältere")
                                   : QStringLiteral("Ältere")) +
                          QStringLiteral(" Einträge bleiben unverändert gespeichert, sind mit dem neuen "
                                         "Schlüssel aber nicht lesbar und erscheinen ohne Text.");
            setNotice(Notice{QStringLiteral("Schlüssel der Historie fehlte im Schlüsselbund"),
                             QStringLiteral("Der Schlüsselbund enthielt den Schlüssel der Diktat-Historie "
                                            "nicht mehr (zurückgesetzter Schlüsselbund oder kopierter "
                                            "Datenordner). Für neue Diktate wurde ein neuer Schlüssel "
                                            "angelegt. ") +
                                 left});
        } else {
            setNotice(std::nullopt);
        }
        // At the start the history store is not open yet, so no text has been sealed with the
        // per-run key and there is nothing to seal again.
        if (!atStart) {
            Q_EMIT installedLate(perRun);
        }
        return;
    }
    state_ = State::perRunKey;
    const QString description = attempt.key.error().description();
    // Retries can fail many times in a run; only the first failure is logged.
    if (!failureLogged_) {
        failureLogged_ = true;
        lifecycle(AppLog::Level::error,
                  QStringLiteral("history crypto key load failed: %1 — using ephemeral key, entries will "
                                 "not survive restart")
                      .arg(description));
        AppLog::fileSink::lifecycle(QStringLiteral("history crypto key load failed: ") + description +
                                    QStringLiteral(" — ephemeral fallback"));
    }
    if (attempt.keyring && KeychainError{*attempt.keyring, {}}.couldNotAsk()) {
        setNotice(waitingNotice(*attempt.keyring));
        // Another attempt still out will end here itself and schedule then. Example: one attempt
        // waits at the unlock prompt and a second answers `locked`; the count is 1, so no timer
        // starts until the first one returns.
        if (attemptsOut_ == 0) {
            scheduleRetry();
        }
        return;
    }
    // A damaged item (or one this store cannot read) stays as it is; no retry helps.
    finalFailure_ = true;
    setNotice(
        Notice{QStringLiteral("Schlüssel der Historie nicht lesbar"),
               attempt.key.error().userMessage() +
                   QStringLiteral(" Der Eintrag im Schlüsselbund bleibt unverändert. Diktate dieser Sitzung "
                                  "sind nach einem Neustart nicht mehr lesbar; gespeicherte Einträge "
                                  "erscheinen ohne Text, bleiben aber unverändert erhalten.")});
}

void HistoryKeyInstaller::scheduleRetry() {
    if (options_.retryDelays.empty()) {
        return;
    }
    // The index stops at the last entry. With delays of 5, 10, 20 and 30 seconds, the fourth retry
    // waits 30 seconds and so does each later one. The empty list is turned away above, as `size()
    // - 1` would wrap around.
    const auto delay = options_.retryDelays[std::min(retries_, options_.retryDelays.size() - 1)];
    ++retries_;
    retryTimer_.start(delay);
}

void HistoryKeyInstaller::setNotice(std::optional<Notice> notice) {
    // Repeated failures of the same kind build the same notice; comparing the texts keeps
    // `noticeChanged` from firing at each retry.
    const bool same = notice.has_value() == notice_.has_value() &&
                      (!notice || (notice->headline == notice_->headline && notice->text == notice_->text));
    if (same) {
        return;
    }
    notice_ = std::move(notice);
    Q_EMIT noticeChanged();
}

} // namespace wf
