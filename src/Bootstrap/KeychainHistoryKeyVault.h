#pragma once

#include "Crypto/KeychainStore.h"
#include "History/HistoryCryptoKeyStore.h"

namespace wf {

// The history field key kept in the keyring. The keyring holds text, so the
// key's bytes are stored base64-encoded. "Not found" and "could not ask" stay
// apart, and an existing item is never overwritten: a key that could not be
// read must not be replaced, or every sealed text would be lost.
class KeychainHistoryKeyVault final : public HistoryKeyVault {
public:
    explicit KeychainHistoryKeyVault(KeychainStore& keychain);

    std::expected<std::optional<QByteArray>, Failure> load(const QString& service,
                                                           const QString& account) override;
    std::expected<void, Failure> add(const QString& service, const QString& account,
                                     const QByteArray& secret) override;

private:
    KeychainStore& keychain_;
};

} // namespace wf
