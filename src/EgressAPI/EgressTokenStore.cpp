/*
 * Keeps one bearer token in the keychain and a UTF-8 copy in memory against which presented tokens
 * are checked. A check uses the copy once `loaded_` is set; before that it reads the keychain
 * itself, with `retryAfter_` spacing the attempts. Keychain calls run outside `lock_`, so each
 * read notes `version_` beforehand and remember() drops its result if the number has moved
 * meanwhile.
 */
#include "EgressAPI/EgressTokenStore.h"

#include <QByteArray>
#include <array>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace wf {

QString EgressTokenError::logText() const {
    if (kind == Kind::randomGenerationFailed) {
        return QStringLiteral("RAND_bytes failed with error ") + QString::number(randomStatus);
    }
    return keychain.logText;
}

EgressTokenStore::EgressTokenStore(std::shared_ptr<KeychainStore> keychain, QString service, QString account,
                                   std::chrono::steady_clock::duration retryInterval)
    : keychain_(std::move(keychain))
    , service_(std::move(service))
    , account_(std::move(account))
    , retryInterval_(retryInterval) {}

std::expected<std::optional<QString>, KeychainError> EgressTokenStore::current() const {
    std::uint64_t readAt = 0;
    {
        std::lock_guard guard(lock_);
        readAt = version_;
    }
    auto stored = keychain_->load(service_, account_);
    // A failed load skips remember(), so the copy in memory and the retry time stay as they were.
    if (stored) {
        remember(*stored, readAt);
    }
    return stored;
}

std::expected<QString, EgressTokenError> EgressTokenStore::regenerate() {
    auto token = generateToken();
    if (!token) {
        return token;
    }
    // The keychain comes first: if saving fails, the function returns before memory changes and
    // checks still go by the previous token.
    if (auto saved = keychain_->save(service_, account_, *token); !saved) {
        return std::unexpected(EgressTokenError{EgressTokenError::Kind::keychain, 0, saved.error()});
    }
    std::lock_guard guard(lock_);
    loaded_ = true;
    token_ = token->toUtf8();
    ++version_;
    return token;
}

void EgressTokenStore::remember(const std::optional<QString>& token, std::uint64_t readAt) const {
    std::lock_guard guard(lock_);
    if (version_ != readAt) {
        return; // regenerate() or another read was faster and is newer
    }
    // Set even when no token is stored: later checks then fail at once, without a keychain call,
    // until current() or regenerate() brings a token.
    loaded_ = true;
    token_ = token ? std::optional(token->toUtf8()) : std::nullopt;
    retryAfter_.reset();
    ++version_;
}

bool EgressTokenStore::matches(const QString& presented) const {
    const QByteArray given = presented.toUtf8();
    std::uint64_t readAt = 0;
    {
        std::lock_guard guard(lock_);
        if (loaded_) {
            return token_ && constantTimeEqualBytes(*token_, given);
        }
        const auto now = std::chrono::steady_clock::now();
        if (retryAfter_ && now < *retryAfter_) {
            return false;
        }
        // Set before the read, so checks arriving while it runs return false until the interval
        // ends instead of calling the keychain too.
        retryAfter_ = now + retryInterval_;
        readAt = version_;
    }
    // Not known yet: read it once, outside the lock (the keyring may block).
    const auto stored = keychain_->load(service_, account_);
    if (!stored) {
        return false;
    }
    remember(*stored, readAt);
    return *stored && constantTimeEqualBytes((*stored)->toUtf8(), given);
}

std::expected<QString, EgressTokenError> EgressTokenStore::generateToken() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return std::unexpected(
            EgressTokenError{EgressTokenError::Kind::randomGenerationFailed, ERR_get_error(), {}});
    }
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // Ten groups of 3 bytes give 40 characters and the last 2 bytes give 3, hence 43; the one "="
    // is left out.
    const QByteArray text = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return QString::fromLatin1(text);
}

bool EgressTokenStore::constantTimeEquals(const QString& a, const QString& b) {
    return constantTimeEqualBytes(a.toUtf8(), b.toUtf8());
}

bool EgressTokenStore::constantTimeEqualBytes(QByteArrayView left, QByteArrayView right) {
    const qsizetype longer = std::max(left.size(), right.size());
    // Unequal lengths must count by themselves: the loop pads the shorter side with zeros, so "ab"
    // and "ab" plus a zero byte would otherwise compare equal.
    unsigned int difference = left.size() == right.size() ? 0U : 1U;
    for (qsizetype i = 0; i < longer; ++i) {
        const auto x = static_cast<unsigned char>(i < left.size() ? left[i] : 0);
        const auto y = static_cast<unsigned char>(i < right.size() ? right[i] : 0);
        difference |= static_cast<unsigned int>(x ^ y);
    }
    return difference == 0;
}

} // namespace wf
