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

EgressTokenStore::EgressTokenStore(std::shared_ptr<KeychainStore> keychain, QString service, QString account)
    : keychain_(std::move(keychain))
    , service_(std::move(service))
    , account_(std::move(account)) {}

std::expected<std::optional<QString>, KeychainError> EgressTokenStore::current() const {
    return keychain_->load(service_, account_);
}

std::expected<QString, EgressTokenError> EgressTokenStore::regenerate() {
    auto token = generateToken();
    if (!token) {
        return token;
    }
    if (auto saved = keychain_->save(service_, account_, *token); !saved) {
        return std::unexpected(EgressTokenError{EgressTokenError::Kind::keychain, 0, saved.error()});
    }
    return token;
}

bool EgressTokenStore::matches(const QString& presented) const {
    const auto stored = current();
    if (!stored || !stored->has_value()) {
        return false;
    }
    return constantTimeEquals(**stored, presented);
}

std::expected<QString, EgressTokenError> EgressTokenStore::generateToken() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return std::unexpected(
            EgressTokenError{EgressTokenError::Kind::randomGenerationFailed, ERR_get_error(), {}});
    }
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    const QByteArray text = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return QString::fromLatin1(text);
}

bool EgressTokenStore::constantTimeEquals(const QString& a, const QString& b) {
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    const qsizetype longer = std::max(left.size(), right.size());
    unsigned int difference = left.size() == right.size() ? 0U : 1U;
    for (qsizetype i = 0; i < longer; ++i) {
        const auto x = static_cast<unsigned char>(i < left.size() ? left[i] : 0);
        const auto y = static_cast<unsigned char>(i < right.size() ? right[i] : 0);
        difference |= static_cast<unsigned int>(x ^ y);
    }
    return difference == 0;
}

} // namespace wf
