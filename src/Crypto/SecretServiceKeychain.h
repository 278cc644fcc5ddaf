#pragma once

#include "Crypto/KeychainStore.h"

namespace wf {

// KeychainStore on the freedesktop Secret Service (gnome-keyring, KWallet …)
// through libsecret. Items live in the default collection (the login
// keyring) under the schema "de.talvik.wortfunk.Secret" with the attributes
// "service" and "account", so `secret-tool lookup service <s> account <a>`
// finds them. A locked collection is unlocked through the desktop's prompt
// when one is available; otherwise the store answers "unavailable". Stateless;
// any thread.
class SecretServiceKeychain final : public KeychainStore {
public:
    std::expected<void, KeychainError> save(const QString& service, const QString& account,
                                            const QString& value) override;
    std::expected<std::optional<QString>, KeychainError> load(const QString& service,
                                                              const QString& account) override;
    std::expected<void, KeychainError> remove(const QString& service, const QString& account) override;
};

} // namespace wf
