/*
 * Seals and opens single history fields with AES-256 in GCM mode through OpenSSL. A sealed field
 * is one byte array holding the nonce, the ciphertext and the tag, in that order. Text, raw bytes
 * and JSON all pass through `sealBytes`, which draws a nonce and calls `seal`; the way back goes
 * through `open`, which releases plaintext only once the tag has been verified. Both take the key
 * as an argument, which lets `resealedFrom` try two keys on the same field.
 */
#include "History/HistoryCrypto.h"

#include "History/HistoryCryptoKeyStore.h"
#include "Logging/AppLog.h"

#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <random>

namespace wf {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QString openSSLError(const char* step) {
    // Takes the oldest queued error and drops the rest, so that a later failure on this thread is
    // not reported with a stale cause. If the queue is empty, the step name stands alone.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return QString::fromLatin1(step);
    }
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(step), QString::fromLatin1(buffer));
}

// The pointer is valid only while `data` lives and is not modified.
const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

} // namespace

// The technical wording, used for logs. Sealing failures leave `detail` out here; `sealBytes` logs
// it separately.
QString HistoryCryptoError::description() const {
    switch (kind) {
    case Kind::keychainFailure:
        // The keyring here is the Secret Service: its own error text says
        // what went wrong, a bare status number would not.
        return QStringLiteral("Secret Service operation failed") +
               (detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail));
    case Kind::keyMaterialMissing:
        return QStringLiteral("Decoded key material was empty or wrong size");
    case Kind::encryptionFailed:
        return QStringLiteral("AES-GCM seal failed");
    case Kind::encodingFailed:
        return QStringLiteral("JSON encoding failed: %1").arg(detail);
    }
    return {};
}

// The wording for the user carries no `detail`, and both ways of failing to encrypt share one
// sentence.
QString HistoryCryptoError::userMessage() const {
    switch (kind) {
    case Kind::keychainFailure:
        return QStringLiteral(
            "Der Schlüsselbund konnte nicht nach dem Schlüssel der Historie gefragt werden.");
    case Kind::keyMaterialMissing:
        return QStringLiteral("Der gespeicherte Schlüssel der Historie ist beschädigt.");
    case Kind::encryptionFailed:
    case Kind::encodingFailed:
        return QStringLiteral("Ein Text der Historie konnte nicht verschlüsselt werden.");
    }
    return {};
}

HistoryCrypto::HistoryCrypto(const HistoryFieldKey& key)
    : key_(key) {}

std::expected<HistoryCrypto, HistoryCryptoError> HistoryCrypto::fromKeyStore(HistoryCryptoKeyStore& store) {
    auto key = store.loadOrCreateKey();
    if (!key) {
        // The store's error is passed on and no ephemeral key steps in, so the caller has to
        // decide how to go on.
        return std::unexpected(key.error());
    }
    return HistoryCrypto(*key);
}

// The key is not saved here: once it is gone, nothing sealed with it can be opened again.
HistoryCrypto HistoryCrypto::makeEphemeral() {
    HistoryFieldKey key{};
    // RAND_bytes reports success only as 1; other results mean the buffer must not be used as a
    // key.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        // OpenSSL could not seed; the kernel's source behind random_device
        // still gives an unguessable key, never a fixed one.
        std::random_device source;
        for (auto& byte : key) {
            byte = static_cast<unsigned char>(source());
        }
    }
    return HistoryCrypto(key);
}

std::optional<QByteArray> HistoryCrypto::randomBytes(int count) {
    QByteArray out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1) {
        // Returns nothing instead of the zero-filled buffer, which could otherwise pass for random
        // bytes.
        return std::nullopt;
    }
    return out;
}

// The caller must never use the same nonce twice with one key, as GCM then protects neither
// secrecy nor integrity. `sealBytes` meets this by drawing a random nonce for each call.
std::expected<QByteArray, HistoryCryptoError>
HistoryCrypto::seal(const HistoryFieldKey& key, const QByteArray& nonce, const QByteArray& plaintext) {
    const HistoryCryptoError failed{HistoryCryptoError::Kind::encryptionFailed, 0, {}};
    // OpenSSL gets only a pointer to the nonce, so a shorter array would be read past its end.
    if (nonce.size() != nonceSize) {
        return std::unexpected(failed);
    }
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // The order matters: the cipher is chosen first, then the nonce length is set, and only then
    // are key and nonce handed over, since the nonce is read with the length in force.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1) {
        return std::unexpected(HistoryCryptoError{failed.kind, 0, openSSLError("init")});
    }
    QByteArray out = nonce;
    out.resize(nonceSize + plaintext.size() + tagSize);
    // Taken after the resize, which may move the buffer. For a plaintext of 5 bytes, the
    // ciphertext starts at `nonceSize` and the tag at `nonceSize + 5`.
    auto* cipherText = reinterpret_cast<unsigned char*>(out.data()) + nonceSize;
    int written = 0;
    // An empty plaintext skips this step and yields just nonce and tag, which `open` still
    // authenticates.
    if (!plaintext.isEmpty() && EVP_EncryptUpdate(ctx.get(), cipherText, &written, bytes(plaintext),
                                                  static_cast<int>(plaintext.size())) != 1) {
        return std::unexpected(HistoryCryptoError{failed.kind, 0, openSSLError("update")});
    }
    int finalLength = 0;
    // GCM adds no padding, so the ciphertext must be exactly as long as the plaintext. The tag can
    // be fetched only after the final step.
    if (EVP_EncryptFinal_ex(ctx.get(), cipherText + written, &finalLength) != 1 ||
        written + finalLength != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, cipherText + plaintext.size()) != 1) {
        return std::unexpected(HistoryCryptoError{failed.kind, 0, openSSLError("final")});
    }
    return out;
}

std::expected<QByteArray, QString> HistoryCrypto::open(const HistoryFieldKey& key, const QByteArray& sealed) {
    // Keeps `length` from going negative below. A field of exactly `overhead` bytes is valid and
    // opens to an empty plaintext.
    if (sealed.size() < overhead) {
        return std::unexpected(QStringLiteral("sealed field too short (%1 bytes)").arg(sealed.size()));
    }
    const qsizetype length = sealed.size() - overhead;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // The nonce is read from the front of `sealed`; initialisation follows the same order as in
    // `seal`.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(sealed)) != 1) {
        return std::unexpected(openSSLError("AES-GCM open init"));
    }
    QByteArray plain(length, '\0');
    int written = 0;
    if (length > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                                        bytes(sealed) + nonceSize, static_cast<int>(length)) != 1) {
        return std::unexpected(openSSLError("AES-GCM open"));
    }
    // A copy, because OpenSSL takes the tag through a non-const pointer. It has to be set before
    // the final step, which compares it.
    QByteArray tag = sealed.right(tagSize);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1) {
        return std::unexpected(openSSLError("AES-GCM tag"));
    }
    int finalLength = 0;
    // Until this succeeds, `plain` holds unverified bytes and must not leave the function. A wrong
    // key and altered data fail alike and cannot be told apart.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                            &finalLength) != 1) {
        // This branch uses its own text instead of `openSSLError`, so it has to empty the error
        // queue itself.
        ERR_clear_error();
        return std::unexpected(QStringLiteral("authentication failure"));
    }
    return plain;
}

// `what` names the calling path in the log. The cause is logged here and left out of the returned
// error, so callers need not log it again.
std::expected<QByteArray, HistoryCryptoError> HistoryCrypto::sealBytes(const QByteArray& plaintext,
                                                                       const char* what) const {
    const auto nonce = randomBytes(nonceSize);
    if (!nonce) {
        AppLog::systemLog(AppLog::Category::history, AppLog::Level::fault,
                          QStringLiteral("%1 AES.GCM.seal failed: %2")
                              .arg(QString::fromLatin1(what), openSSLError("random nonce")));
        return std::unexpected(HistoryCryptoError{HistoryCryptoError::Kind::encryptionFailed, 0, {}});
    }
    auto sealed = seal(key_, *nonce, plaintext);
    if (!sealed) {
        AppLog::systemLog(AppLog::Category::history, AppLog::Level::fault,
                          QStringLiteral("%1 AES.GCM.seal failed: %2")
                              .arg(QString::fromLatin1(what), sealed.error().detail));
        return std::unexpected(HistoryCryptoError{HistoryCryptoError::Kind::encryptionFailed, 0, {}});
    }
    return sealed;
}

std::expected<QByteArray, HistoryCryptoError> HistoryCrypto::encrypt(const QString& text) const {
    return sealBytes(text.toUtf8(), "history-encrypt");
}

// A field that cannot be opened comes back as a null string, which `isEmpty()` does not
// distinguish from a sealed empty text; only the log shows the failure.
QString HistoryCrypto::decrypt(const QByteArray& sealed) const {
    auto plain = open(key_, sealed);
    if (!plain) {
        AppLog::systemLog(AppLog::Category::settings, AppLog::Level::error,
                          QStringLiteral("history field decrypt failed: %1").arg(plain.error()));
        return {};
    }
    // Invalid UTF-8 becomes U+FFFD; this never fails.
    return QString::fromUtf8(*plain);
}

// The error can be dropped because `sealBytes` has already logged it.
std::optional<QByteArray> HistoryCrypto::encryptData(const QByteArray& plain) const {
    auto sealed = sealBytes(plain, "history-encryptData");
    if (!sealed) {
        return std::nullopt;
    }
    return *sealed;
}

// Unlike `decrypt`, this logs nothing on failure, so reporting is up to the caller.
std::optional<QByteArray> HistoryCrypto::decryptData(const QByteArray& sealed) const {
    auto plain = open(key_, sealed);
    if (!plain) {
        return std::nullopt;
    }
    return *plain;
}

std::expected<QByteArray, HistoryCryptoError> HistoryCrypto::encryptJSON(const nlohmann::json& value) const {
    std::string encoded;
    try {
        // Writes compact JSON and leaves non-ASCII characters as UTF-8. Strict handling throws on
        // invalid UTF-8 instead of replacing it, and the handler below turns that into
        // `encodingFailed`.
        encoded = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(
            HistoryCryptoError{HistoryCryptoError::Kind::encodingFailed, 0, QString::fromUtf8(error.what())});
    }
    return sealBytes(QByteArray::fromStdString(encoded), "history-encryptCodable");
}

void HistoryCrypto::logCodableFailure(const QString& reason) {
    AppLog::systemLog(AppLog::Category::settings, AppLog::Level::error,
                      QStringLiteral("history codable decrypt failed: %1").arg(reason));
}

std::optional<nlohmann::json> HistoryCrypto::openJSON(const QByteArray& sealed) const {
    auto plain = open(key_, sealed);
    if (!plain) {
        logCodableFailure(plain.error());
        return std::nullopt;
    }
    // With exceptions off, a syntax error yields a discarded value, which is checked next. A
    // stored JSON `null` is valid and comes back as a filled optional.
    auto json = nlohmann::json::parse(plain->constBegin(), plain->constEnd(), nullptr, false);
    if (json.is_discarded()) {
        logCodableFailure(QStringLiteral("invalid JSON"));
        return std::nullopt;
    }
    return json;
}

namespace {

// Adds the field's name to the log. A cipher failure thus leaves two entries, the cause from
// `sealBytes` and this one; a JSON encoding failure leaves only this one, as it never reaches
// `sealBytes`.
std::optional<QByteArray> logged(std::expected<QByteArray, HistoryCryptoError> sealed, const QString& field) {
    if (!sealed) {
        AppLog::systemLog(AppLog::Category::history, AppLog::Level::fault,
                          QStringLiteral("history-encrypt failed for %1: %2")
                              .arg(field, AppLog::privateValue(sealed.error().description())));
        return std::nullopt;
    }
    return *sealed;
}

} // namespace

std::optional<QByteArray> HistoryCrypto::resealedFrom(const HistoryCrypto& previous,
                                                      const QByteArray& sealed) const {
    // A field that already opens with the current key needs no work, so repeating a pass over the
    // same fields changes nothing.
    if (open(key_, sealed)) {
        return std::nullopt;
    }
    const auto plain = open(previous.key_, sealed);
    if (!plain) {
        // Neither key opens the field. Like the other empty results, this tells the caller only
        // that there is no replacement to store, not why.
        return std::nullopt;
    }
    // Sealing again draws a new nonce; the old one is not carried over.
    auto fresh = sealBytes(*plain, "history-reseal");
    if (!fresh) {
        return std::nullopt;
    }
    return *fresh;
}

std::optional<QByteArray> HistoryCrypto::loggedEncrypt(const QString& text, const QString& field) const {
    return logged(encrypt(text), field);
}

std::optional<QByteArray> HistoryCrypto::loggedEncryptJSON(const nlohmann::json& value,
                                                           const QString& field) const {
    return logged(encryptJSON(value), field);
}

} // namespace wf
