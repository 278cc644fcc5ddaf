#pragma once

#include "Crypto/KeychainStore.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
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

// Owns the API's bearer token: one keyring item (UTF-8 value). A token is the
// URL-safe Base64 form without padding of 32 random bytes (43 characters).
//
// The token checked against requests lives in memory: it is read from the
// keyring once, at the first check, and replaced whenever regenerate() or
// current() gets a newer value, so a request costs a constant-time comparison
// instead of a keyring call on the server's thread. After a failed keyring
// read the next check asks again no sooner than `retryInterval` later, so a
// flood of requests cannot turn into a flood of keyring calls. Thread-safe;
// the keyring may block, so keep current() and regenerate() off the GUI
// thread where a delay matters.
class EgressTokenStore {
public:
    static inline const QString kService = QStringLiteral("de.talvik.wortfunk.egress.token");
    static inline const QString kAccount = QStringLiteral("bearer");

    EgressTokenStore(std::shared_ptr<KeychainStore> keychain, QString service = kService,
                     QString account = kAccount,
                     std::chrono::steady_clock::duration retryInterval = std::chrono::seconds(1));

    // The stored token, read from the keyring now (and kept for the checks);
    // an empty optional when none is stored. A keyring that could not be
    // asked is an error, never "no token": a caller must not replace the
    // token clients hold because of it, and the token in memory stays.
    std::expected<std::optional<QString>, KeychainError> current() const;

    // Makes a new token and stores it, replacing the old one. When either
    // step fails nothing changes and the old token stays valid.
    std::expected<QString, EgressTokenError> regenerate();

    // True only when a token is known (in memory, or read now) and equals
    // `presented` (compared in constant time).
    bool matches(const QString& presented) const;

    static std::expected<QString, EgressTokenError> generateToken();
    // Equality of the UTF-8 bytes, taking time that depends only on the
    // longer length, not on where the strings differ.
    static bool constantTimeEquals(const QString& a, const QString& b);
    static bool constantTimeEqualBytes(QByteArrayView a, QByteArrayView b);

private:
    // Keeps `token` as the one to check against, unless a newer value
    // arrived since `readAt` (the version before the keyring was asked).
    void remember(const std::optional<QString>& token, std::uint64_t readAt) const;

    std::shared_ptr<KeychainStore> keychain_;
    QString service_;
    QString account_;
    std::chrono::steady_clock::duration retryInterval_;

    mutable std::mutex lock_; // guards the fields below
    mutable bool loaded_ = false;
    mutable std::optional<QByteArray> token_; // UTF-8; empty optional: none stored
    mutable std::uint64_t version_ = 0;       // counts every change of the two above
    mutable std::optional<std::chrono::steady_clock::time_point> retryAfter_;
};

} // namespace wf
