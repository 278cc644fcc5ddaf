#pragma once

#include "Crypto/KeychainStore.h"

#include <QString>
#include <expected>
#include <memory>
#include <optional>

namespace wf {

// Why no new token could be made or kept.
struct EgressTokenError {
    enum class Kind { randomGenerationFailed, keychain };
    Kind kind = Kind::randomGenerationFailed;
    unsigned long randomStatus = 0; // randomGenerationFailed: the generator's error code
    KeychainError keychain;         // keychain: why saving failed

    // English, for the log.
    QString logText() const;
};

// Owns the API's bearer token: one keyring item (UTF-8 value), read afresh on
// every call, so a change by another writer is seen at once. A token is the
// URL-safe Base64 form without padding of 32 random bytes (43 characters).
// Holds no mutable state; the keyring may block, so keep it off the GUI
// thread where a delay matters.
class EgressTokenStore {
public:
    static inline const QString kService = QStringLiteral("de.talvik.wortfunk.egress.token");
    static inline const QString kAccount = QStringLiteral("bearer");

    EgressTokenStore(std::shared_ptr<KeychainStore> keychain, QString service = kService,
                     QString account = kAccount);

    // The stored token; an empty optional when none is stored. A keyring that
    // could not be asked is an error, never "no token": a caller must not
    // replace the token clients hold because of it.
    std::expected<std::optional<QString>, KeychainError> current() const;

    // Makes a new token and stores it, replacing the old one. When either
    // step fails nothing changes and the old token stays valid.
    std::expected<QString, EgressTokenError> regenerate();

    // True only when a token is stored, could be read, and equals `presented`
    // (compared in constant time).
    bool matches(const QString& presented) const;

    static std::expected<QString, EgressTokenError> generateToken();
    // Equality of the UTF-8 bytes, taking time that depends only on the
    // longer length, not on where the strings differ.
    static bool constantTimeEquals(const QString& a, const QString& b);

private:
    std::shared_ptr<KeychainStore> keychain_;
    QString service_;
    QString account_;
};

} // namespace wf
