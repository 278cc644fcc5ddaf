#pragma once

#include "Crypto/KeychainStore.h"

#include <chrono>

namespace wf {

// KeychainStore on the freedesktop Secret Service (gnome-keyring, KWallet …)
// through libsecret. Items live in the default collection (the login
// keyring) under the schema "de.talvik.wortfunk.Secret" with the attributes
// "service" and "account", so `secret-tool lookup service <s> account <a>`
// finds them.
//
// Every call ends within `limit`: a Secret Service that does not answer is
// cancelled and reported as `notResponding`. The ordinary calls never show
// the desktop's unlock prompt (a locked keyring answers `locked`); only
// unlockOnce() does, once per process, with a limit of its own that leaves
// the user time to type. Stateless apart from that once-flag; any thread.
class SecretServiceKeychain final : public KeychainStore {
public:
    static constexpr std::chrono::milliseconds defaultLimit{3000};
    static constexpr std::chrono::milliseconds unlockPromptLimit{120000};

    explicit SecretServiceKeychain(std::chrono::milliseconds limit = defaultLimit,
                                   std::chrono::milliseconds promptLimit = unlockPromptLimit);

    std::expected<void, KeychainError> save(const QString& service, const QString& account,
                                            const QString& value) override;
    std::expected<std::optional<QString>, KeychainError> load(const QString& service,
                                                              const QString& account) override;
    std::expected<void, KeychainError> remove(const QString& service, const QString& account) override;
    std::expected<bool, KeychainError> unlockOnce() override;

private:
    std::chrono::milliseconds limit_;
    std::chrono::milliseconds promptLimit_;
};

} // namespace wf
