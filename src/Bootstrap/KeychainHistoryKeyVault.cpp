/*
 * Keeps the history key as base64 text in the keychain and translates keychain errors into the
 * vault's numeric failures. `load` and `add` pass errors on through `failureFrom`, and
 * `keychainKind` reverses that numbering, so the two must change together. `add` looks for an item
 * before it saves, and so does not replace one it finds.
 */
#include "Bootstrap/KeychainHistoryKeyVault.h"

namespace wf {
namespace {

HistoryKeyVault::Failure failureFrom(const KeychainError& error) {
    // Shifted by one so that a kind with value 0 becomes status 1; the negative statuses stay free
    // for this vault's own failures, -1 and -2.
    return {static_cast<std::int32_t>(error.kind) + 1, error.logText};
}

} // namespace

KeychainHistoryKeyVault::KeychainHistoryKeyVault(KeychainStore& keychain, std::function<void()> beforeAdd)
    : keychain_(keychain)
    , beforeAdd_(std::move(beforeAdd)) {}

std::optional<KeychainError::Kind> KeychainHistoryKeyVault::keychainKind(const Failure& failure) {
    // The range ends at `notResponding`, so an enumerator placed after it would be answered as "no
    // kind" until this bound is moved.
    if (failure.status < 1 ||
        failure.status > static_cast<std::int32_t>(KeychainError::Kind::notResponding) + 1) {
        return std::nullopt;
    }
    return static_cast<KeychainError::Kind>(failure.status - 1);
}

std::expected<std::optional<QByteArray>, HistoryKeyVault::Failure>
KeychainHistoryKeyVault::load(const QString& service, const QString& account) {
    const auto stored = keychain_.load(service, account);
    if (!stored) {
        return std::unexpected(failureFrom(stored.error()));
    }
    if (!*stored) {
        // No item is a successful answer with an empty optional, distinct from a keychain that
        // could not be asked.
        return std::optional<QByteArray>();
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(stored->value().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Decoding stops at the first invalid character, so a damaged item is reported as a failure
    // instead of yielding altered key bytes.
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
    // Runs only once the keychain has answered that no item exists, and before the save; the save
    // may still fail afterwards.
    if (beforeAdd_) {
        beforeAdd_();
    }
    if (const auto saved = keychain_.save(service, account, QString::fromLatin1(secret.toBase64())); !saved) {
        return std::unexpected(failureFrom(saved.error()));
    }
    return {};
}

} // namespace wf
