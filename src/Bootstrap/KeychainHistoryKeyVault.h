#pragma once

#include "Crypto/KeychainStore.h"
#include "History/HistoryCryptoKeyStore.h"

#include <functional>

namespace wf {

// The history field key kept in the keyring. The keyring holds text, so the
// key's bytes are stored base64-encoded. "Not found" and "could not ask" stay
// apart, and an existing item is never overwritten: a key that could not be
// read must not be replaced, or every sealed text would be lost.
//
// A failure's status is the keyring's error kind plus one (see keychainKind).
class KeychainHistoryKeyVault final : public HistoryKeyVault {
public:
    // `beforeAdd` runs just before a new key is stored (the keyring said it
    // holds none), so whoever needs to can say so before the key exists.
    explicit KeychainHistoryKeyVault(KeychainStore& keychain, std::function<void()> beforeAdd = {});

    // The keyring's error kind behind a failure of this vault, if it came from the keyring.
    static std::optional<KeychainError::Kind> keychainKind(const Failure& failure);

    std::expected<std::optional<QByteArray>, Failure> load(const QString& service,
                                                           const QString& account) override;
    std::expected<void, Failure> add(const QString& service, const QString& account,
                                     const QByteArray& secret) override;

private:
    KeychainStore& keychain_;
    std::function<void()> beforeAdd_;
};

} // namespace wf
