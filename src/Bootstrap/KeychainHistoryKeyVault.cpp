#include "Bootstrap/KeychainHistoryKeyVault.h"

namespace wf {
namespace {

HistoryKeyVault::Failure failureFrom(const KeychainError& error) {
    return {static_cast<std::int32_t>(error.kind) + 1, error.logText};
}

} // namespace

KeychainHistoryKeyVault::KeychainHistoryKeyVault(KeychainStore& keychain)
    : keychain_(keychain) {}

std::expected<std::optional<QByteArray>, HistoryKeyVault::Failure>
KeychainHistoryKeyVault::load(const QString& service, const QString& account) {
    const auto stored = keychain_.load(service, account);
    if (!stored) {
        return std::unexpected(failureFrom(stored.error()));
    }
    if (!*stored) {
        return std::optional<QByteArray>();
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(stored->value().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::unexpected(Failure{-1, QStringLiteral("history key item is not base64")});
    }
    return std::optional<QByteArray>(decoded.decoded);
}

std::expected<void, HistoryKeyVault::Failure>
KeychainHistoryKeyVault::add(const QString& service, const QString& account, const QByteArray& secret) {
    const auto existing = keychain_.load(service, account);
    if (!existing) {
        return std::unexpected(failureFrom(existing.error()));
    }
    if (*existing) {
        return std::unexpected(Failure{-2, QStringLiteral("history key item already exists; not replaced")});
    }
    if (const auto saved = keychain_.save(service, account, QString::fromLatin1(secret.toBase64())); !saved) {
        return std::unexpected(failureFrom(saved.error()));
    }
    return {};
}

} // namespace wf
