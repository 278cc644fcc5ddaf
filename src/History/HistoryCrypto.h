#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>

namespace wf {

class HistoryCryptoKeyStore;

// The 256-bit history field key.
using HistoryFieldKey = std::array<unsigned char, 32>;

// Errors of the field cipher and its key store.
struct HistoryCryptoError {
    enum class Kind {
        keychainFailure,    // the secret store answered with something other than "found" or "not found"
        keyMaterialMissing, // the stored key is not exactly 32 bytes
        encryptionFailed,
        encodingFailed, // a structured value could not be encoded as JSON
    };
    Kind kind = Kind::encryptionFailed;
    std::int32_t status = 0; // keychainFailure: the store's status code
    QString detail;          // keychainFailure / encodingFailed: what the store or encoder said

    // English, for the log: "Secret Service operation failed (<its error text>)" …
    QString description() const;
    // German, for the user.
    QString userMessage() const;
};

// AES-256-GCM over one history text at a time. A sealed field is
// nonce (12) ‖ ciphertext ‖ tag (16), no associated data. Immutable; any thread.
class HistoryCrypto {
public:
    static constexpr int nonceSize = 12;
    static constexpr int tagSize = 16;
    static constexpr int overhead = nonceSize + tagSize;

    explicit HistoryCrypto(const HistoryFieldKey& key);
    // The cipher with the key store's key, or the store's error.
    static std::expected<HistoryCrypto, HistoryCryptoError> fromKeyStore(HistoryCryptoKeyStore& store);
    // A cipher with a fresh random key that exists only in this process.
    static HistoryCrypto makeEphemeral();

    // Seals the UTF-8 bytes of `text` under a fresh random nonce.
    std::expected<QByteArray, HistoryCryptoError> encrypt(const QString& text) const;
    // Opens a sealed field; "" (after one error line in "settings") when it cannot be opened.
    QString decrypt(const QByteArray& sealed) const;

    // Seals raw bytes (a kept recording) under a fresh random nonce; none
    // (after one log line) when sealing fails.
    std::optional<QByteArray> encryptData(const QByteArray& plain) const;
    // Opens sealed raw bytes; none when they cannot be opened.
    std::optional<QByteArray> decryptData(const QByteArray& sealed) const;

    // Seals the compact JSON of `value`.
    std::expected<QByteArray, HistoryCryptoError> encryptJSON(const nlohmann::json& value) const;
    // Opens and parses; absent (after one error line) when either fails.
    // `decode` turns the JSON into the caller's type and returns absent on a mismatch.
    template <class T, class Decode>
    std::optional<T> decodeCipher(const QByteArray& sealed, Decode decode) const {
        auto json = openJSON(sealed);
        if (!json) {
            return std::nullopt;
        }
        std::optional<T> value = decode(*json);
        if (!value) {
            logCodableFailure(QStringLiteral("JSON does not match the expected type"));
        }
        return value;
    }

    // Seal / seal JSON, logging a failure with the field label; absent on failure.
    std::optional<QByteArray> loggedEncrypt(const QString& text, const QString& field) const;
    std::optional<QByteArray> loggedEncryptJSON(const nlohmann::json& value, const QString& field) const;

    // `sealed` again under this cipher's key when it opens with `previous`'s
    // key and not with this one's; absent when there is nothing to do (or
    // sealing failed). Logs nothing: texts of another key are expected here.
    std::optional<QByteArray> resealedFrom(const HistoryCrypto& previous, const QByteArray& sealed) const;

    // The raw AES-256-GCM seal with a caller-chosen nonce (known-answer checks).
    static std::expected<QByteArray, HistoryCryptoError>
    seal(const HistoryFieldKey& key, const QByteArray& nonce, const QByteArray& plaintext);
    // The plaintext of a sealed field, or the English reason it cannot be opened.
    static std::expected<QByteArray, QString> open(const HistoryFieldKey& key, const QByteArray& sealed);

    // Fresh bytes from the system's secure random source.
    static std::optional<QByteArray> randomBytes(int count);

private:
    std::optional<nlohmann::json> openJSON(const QByteArray& sealed) const;
    static void logCodableFailure(const QString& reason);
    std::expected<QByteArray, HistoryCryptoError> sealBytes(const QByteArray& plaintext,
                                                            const char* what) const;

    HistoryFieldKey key_;
};

} // namespace wf
