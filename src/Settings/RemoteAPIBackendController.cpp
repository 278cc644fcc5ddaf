/*
 * Keeps the key and connection-test state of a remote endpoint editor, and builds the status
 * badges and size texts of local models. A key operation counts itself in with beginKeyCall, runs
 * its keyring access on the worker with captured copies, and comes back to this object with the
 * answer; takeStoredAPIKeyAnswer records a read before endKeyCall publishes the outcome.
 * useKeychainItem has to come first, since the operations need its worker. Connection tests carry
 * a generation number, which tells a late result from the current one.
 */
#include "Settings/RemoteAPIBackendController.h"

#include "Crypto/KeychainStore.h"
#include "Crypto/KeychainWorker.h"
#include "Logging/AppLog.h"
#include "Text/Graphemes.h"

#include <algorithm>
#include <cmath>

namespace wf {
namespace {

const QString kBullets = QStringLiteral("\u2022\u2022\u2022\u2022");

// The last `n` user-perceived characters of a text of `count` of them.
QString lastCharacters(const QString& text, qsizetype count, qsizetype n) {
    // The size of the first count - n characters, in UTF-16 units, is the offset where the tail
    // starts; cutting by units directly could split a character made of several.
    return text.mid(Graphemes::prefix(text, count - n).size());
}

// The prefix secret keys of the usual hosted endpoints start with: two
// lower-case letters and a hyphen.
bool hasSecretKeyPrefix(const QString& key) {
    auto lowerLetter = [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); };
    // The size test comes first because the three index accesses need that many units.
    return key.size() >= 3 && lowerLetter(key[0]) && lowerLetter(key[1]) && key[2] == QLatin1Char('-');
}

using Loaded = std::expected<std::optional<QString>, KeychainError>;

// A save or a removal, and the read that follows one that succeeded.
struct KeyWriteAnswer {
    std::expected<void, KeychainError> written;
    // Stays empty when the write failed, so it may be dereferenced only after `written` was
    // checked.
    std::optional<Loaded> after;
};

void logSettings(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::settings, level, message);
}

} // namespace

RemoteAPIBackendController::RemoteAPIBackendController(QObject* parent)
    : QObject(parent) {}

RemoteAPIBackendController::~RemoteAPIBackendController() = default;

void RemoteAPIBackendController::setPendingAPIKey(const QString& key) {
    if (key == pendingAPIKey_) {
        return;
    }
    pendingAPIKey_ = key;
    Q_EMIT pendingAPIKeyChanged();
}

void RemoteAPIBackendController::setShowDeleteAPIKeyConfirmation(bool show) {
    if (show == showDeleteAPIKeyConfirmation_) {
        return;
    }
    showDeleteAPIKeyConfirmation_ = show;
    Q_EMIT showDeleteAPIKeyConfirmationChanged();
}

void RemoteAPIBackendController::resetConnectionTest() {
    // Raising the number is what disowns a running test: one started as 1 finds 2 here when it
    // finishes and is dropped.
    ++connectionTestGeneration_;
    setConnectionTestStatus(RemoteAPIConnectionTestStatus::idle());
}

std::uint64_t RemoteAPIBackendController::startConnectionTest() {
    ++connectionTestGeneration_;
    setConnectionTestStatus(RemoteAPIConnectionTestStatus::running());
    return connectionTestGeneration_;
}

void RemoteAPIBackendController::finishConnectionTest(std::uint64_t token,
                                                      RemoteAPIConnectionTestStatus status) {
    if (token != connectionTestGeneration_) {
        return;
    }
    setConnectionTestStatus(std::move(status));
}

void RemoteAPIBackendController::useKeychainItem(std::shared_ptr<KeychainStore> keychain, QString service,
                                                 QString account, QString logName) {
    keychain_ = std::move(keychain);
    // A null keychain leaves the worker null too, and that is the one thing the key operations
    // test before they touch the keyring.
    keyWorker_ = keychain_ ? std::make_shared<KeychainWorker>("de.talvik.wortfunk.keyitem") : nullptr;
    keyService_ = std::move(service);
    keyAccount_ = std::move(account);
    keyLogName_ = std::move(logName);
}

void RemoteAPIBackendController::refreshStoredAPIKeyState() {
    if (!keyWorker_) {
        setStoredAPIKey(std::nullopt);
        return;
    }
    // Asked again before the keyring answered (the page opened twice): the
    // read already waiting answers both.
    if (pendingRead_ != 0 && pendingRead_ == keyCallsAsked_) {
        return;
    }
    const std::uint64_t read = beginKeyCall();
    pendingRead_ = read;
    keyWorker_->run(
        [keychain = keychain_, service = keyService_, account = keyAccount_] {
            return keychain->load(service, account);
        },
        this,
        [this, read](const Loaded& loaded) {
            // A newer read may have put its own number here meanwhile; clearing that would lose
            // track of it.
            if (pendingRead_ == read) {
                pendingRead_ = 0;
            }
            takeStoredAPIKeyAnswer(loaded);
            if (!loaded) {
                logSettings(
                    AppLog::Level::warning,
                    QStringLiteral("%1 API-Key state unknown: %2").arg(keyLogName_, loaded.error().logText));
            }
            endKeyCall();
        });
}

void RemoteAPIBackendController::saveAPIKey() {
    const QString key = pendingAPIKey().trimmed();
    if (key.isEmpty() || !keyWorker_) {
        return;
    }
    beginKeyCall();
    keyWorker_->run(
        [keychain = keychain_, service = keyService_, account = keyAccount_, key] {
            // Save and read-back share one worker job, so the mask shown comes from what the
            // keyring returns and not from the typed text.
            KeyWriteAnswer answer{keychain->save(service, account, key), std::nullopt};
            if (answer.written) {
                answer.after = keychain->load(service, account);
            }
            return answer;
        },
        this,
        [this, key](const KeyWriteAnswer& answer) {
            // A failed write brings no read, so the mask and the last read problem keep their
            // values and endKeyCall falls back to them.
            if (!answer.written) {
                logSettings(AppLog::Level::error, QStringLiteral("%1 API-Key save failed: %2")
                                                      .arg(keyLogName_, answer.written.error().logText));
                endKeyCall();
                return;
            }
            // A key typed while the keyring was busy stays in the field.
            if (pendingAPIKey().trimmed() == key) {
                setPendingAPIKey(QString());
            }
            // Present because the write succeeded, but it can itself hold a read error: the save
            // is still logged as done while the old mask stays.
            takeStoredAPIKeyAnswer(*answer.after);
            logSettings(AppLog::Level::notice,
                        QStringLiteral("%1 API-Key in Keychain gespeichert").arg(keyLogName_));
            AppLog::fileSink::settings(QStringLiteral("%1 API-Key gespeichert (Keychain)").arg(keyLogName_));
            endKeyCall();
        });
}

void RemoteAPIBackendController::deleteAPIKey() {
    if (!keyWorker_) {
        return;
    }
    beginKeyCall();
    keyWorker_->run(
        [keychain = keychain_, service = keyService_, account = keyAccount_] {
            KeyWriteAnswer answer{keychain->remove(service, account), std::nullopt};
            if (answer.written) {
                answer.after = keychain->load(service, account);
            }
            return answer;
        },
        this,
        [this](const KeyWriteAnswer& answer) {
            if (!answer.written) {
                logSettings(AppLog::Level::error, QStringLiteral("%1 API-Key delete failed: %2")
                                                      .arg(keyLogName_, answer.written.error().logText));
                endKeyCall();
                return;
            }
            // Normally the read after a removal finds no key, which clears the mask; the text
            // being typed is not touched.
            takeStoredAPIKeyAnswer(*answer.after);
            logSettings(AppLog::Level::notice,
                        QStringLiteral("%1 API-Key aus Keychain gelöscht").arg(keyLogName_));
            AppLog::fileSink::settings(QStringLiteral("%1 API-Key gelöscht (Keychain)").arg(keyLogName_));
            endKeyCall();
        });
}

void RemoteAPIBackendController::takeStoredAPIKeyAnswer(
    const std::expected<std::optional<QString>, KeychainError>& loaded) {
    if (!loaded) {
        // Unanswered: what is shown stays as the keyring last said.
        lastReadProblem_ = loaded.error().userText();
        return;
    }
    lastReadProblem_.clear();
    setStoredAPIKey(*loaded);
}

std::uint64_t RemoteAPIBackendController::beginKeyCall() {
    ++keyCalls_;
    setStoredAPIKeyCheck(StoredAPIKeyCheck::checking);
    // Numbering starts at 1, which leaves 0 free to mean that no read is pending. Unlike
    // keyCalls_, this count never goes down.
    return ++keyCallsAsked_;
}

void RemoteAPIBackendController::endKeyCall() {
    // With two calls under way the first answer leaves 1, so the state remains `checking` until
    // the second one arrives.
    if (--keyCalls_ > 0) {
        return;
    }
    const auto check =
        lastReadProblem_.isEmpty() ? StoredAPIKeyCheck::answered : StoredAPIKeyCheck::unanswered;
    if (check == storedAPIKeyCheck_ && lastReadProblem_ == storedAPIKeyProblem_) {
        return;
    }
    // Reason and check are both set before the single signal, so a slot never sees one without the
    // other.
    storedAPIKeyProblem_ = lastReadProblem_;
    storedAPIKeyCheck_ = check;
    Q_EMIT storedAPIKeyStateChanged();
}

void RemoteAPIBackendController::setStoredAPIKeyCheck(StoredAPIKeyCheck check) {
    if (check == storedAPIKeyCheck_) {
        return;
    }
    storedAPIKeyCheck_ = check;
    Q_EMIT storedAPIKeyStateChanged();
}

void RemoteAPIBackendController::setStoredAPIKey(const std::optional<QString>& key) {
    std::optional<QString> mask;
    if (key) {
        mask = maskAPIKey(*key);
    }
    // Masks are compared, not keys: replacing one 10-character key by another with the same last
    // two characters emits nothing, as the display is unchanged.
    if (mask == storedAPIKeyMask_) {
        return;
    }
    storedAPIKeyMask_ = std::move(mask);
    Q_EMIT storedAPIKeyStateChanged();
}

void RemoteAPIBackendController::setConnectionTestStatus(RemoteAPIConnectionTestStatus status) {
    if (status == connectionTestStatus_) {
        return;
    }
    connectionTestStatus_ = std::move(status);
    Q_EMIT connectionTestStatusChanged();
    Q_EMIT canRunConnectionTestChanged();
}

QString RemoteAPIBackendController::maskAPIKey(const QString& key) {
    const QString trimmed = key.trimmed();
    const qsizetype count = Graphemes::count(trimmed);
    if (count < 8) {
        // Nothing of a short key is shown.
        return QString(std::max<qsizetype>(count, 1), QChar(0x2022));
    }
    if (count < 16) {
        // Showing 6 of 8 characters would give the key away.
        return kBullets + lastCharacters(trimmed, count, 2);
    }
    // For example "ab-cdefghijklmnopqrs" has 20 characters and the prefix, so it reads
    // "ab-cde••••qrs"; without the prefix only three leading characters would show.
    const qsizetype lead = hasSecretKeyPrefix(trimmed) ? 6 : 3;
    return Graphemes::prefix(trimmed, lead) + kBullets + lastCharacters(trimmed, count, 3);
}

namespace BackendStatusBadges {

QList<BackendStatusBadge> loaded(std::int64_t diskBytes, const QLocale& locale) {
    return {{QStringLiteral("geladen"), BackendStatusBadge::Color::green},
            {ByteSizeFormat::modelSize(diskBytes, locale), BackendStatusBadge::Color::blue}};
}

QList<BackendStatusBadge> loading() {
    return {{QStringLiteral("lädt …"), BackendStatusBadge::Color::blue}};
}

QList<BackendStatusBadge> error() {
    return {{QStringLiteral("Fehler"), BackendStatusBadge::Color::red}};
}

QList<BackendStatusBadge> missing(const QString& label, bool isActive) {
    return {{label, isActive ? BackendStatusBadge::Color::red : BackendStatusBadge::Color::secondary}};
}

} // namespace BackendStatusBadges

namespace ByteSizeFormat {

QString modelSize(std::int64_t bytes, const QLocale& locale) {
    constexpr double kMB = 1e6;
    constexpr double kGB = 1e9;
    const double size = static_cast<double>(std::max<std::int64_t>(bytes, 0));
    // Megabytes below one gigabyte with one decimal, gigabytes (never
    // terabytes) with two; trailing zeros are dropped, so 0 reads "0 MB" and
    // 1.5e9 "1,5 GB" in German.
    // 999,999,999 bytes would round to "1000 MB": that is already 1 GB.
    const bool gigabytes = std::round(size / kMB * 10) >= 10'000;
    const double value = gigabytes ? size / kGB : size / kMB;
    QString number = locale.toString(value, 'f', gigabytes ? 2 : 1);
    const QString point = locale.decimalPoint();
    // Zeros are dropped only behind a decimal point, and the loop halts at it: "100.0" becomes
    // "100." and then "100", keeping the whole number's own zeros.
    if (number.contains(point)) {
        while (number.endsWith(QLatin1Char('0'))) {
            number.chop(1);
        }
        if (number.endsWith(point)) {
            number.chop(point.size());
        }
    }
    return number + (gigabytes ? QStringLiteral(" GB") : QStringLiteral(" MB"));
}

} // namespace ByteSizeFormat

} // namespace wf
