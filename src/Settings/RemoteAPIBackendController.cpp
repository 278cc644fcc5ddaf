#include "Settings/RemoteAPIBackendController.h"

#include "Text/Graphemes.h"

#include <algorithm>
#include <cmath>

namespace wf {
namespace {

const QString kBullets = QStringLiteral("\u2022\u2022\u2022\u2022");

// The last `n` user-perceived characters of a text of `count` of them.
QString lastCharacters(const QString& text, qsizetype count, qsizetype n) {
    return text.mid(Graphemes::prefix(text, count - n).size());
}

// The prefix secret keys of the usual hosted endpoints start with: two
// lower-case letters and a hyphen.
bool hasSecretKeyPrefix(const QString& key) {
    auto lowerLetter = [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); };
    return key.size() >= 3 && lowerLetter(key[0]) && lowerLetter(key[1]) && key[2] == QLatin1Char('-');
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

void RemoteAPIBackendController::setStoredAPIKey(const std::optional<QString>& key) {
    std::optional<QString> mask;
    if (key) {
        mask = maskAPIKey(*key);
    }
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
