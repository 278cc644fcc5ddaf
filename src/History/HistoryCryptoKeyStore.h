#pragma once

#include "History/HistoryCrypto.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <expected>
#include <optional>

namespace wf {

// The secret store as the history field key needs it: one item of raw bytes
// under (service, account). "Not found" and "could not ask" are different
// answers: a lookup that fails must never lead to a new key being made, which
// would orphan every sealed text. The composition root adapts the keychain
// (Secret Service) to this interface. Called on the start-up thread only.
class HistoryKeyVault {
public:
    struct Failure {
        std::int32_t status = 0; // the store's own status code
        QString description;     // English, for the log; never holds secret bytes
    };

    virtual ~HistoryKeyVault() = default;
    // The item's bytes; absent when no such item exists; Failure when the store
    // could not be asked (no Secret Service, locked keyring, denied).
    virtual std::expected<std::optional<QByteArray>, Failure> load(const QString& service,
                                                                   const QString& account) = 0;
    // Adds a new item; never replaces an existing one (that is a Failure).
    virtual std::expected<void, Failure> add(const QString& service, const QString& account,
                                             const QByteArray& secret) = 0;
};

// Where the field key comes from.
class HistoryCryptoKeyStore {
public:
    virtual ~HistoryCryptoKeyStore() = default;
    virtual std::expected<HistoryFieldKey, HistoryCryptoError> loadOrCreateKey() = 0;
};

// The field key in the secret store: loaded when present, created once when
// the store says there is none, never replaced or deleted.
class KeychainHistoryCryptoKeyStore final : public HistoryCryptoKeyStore {
public:
    static constexpr const char* defaultService = "de.talvik.wortfunk.history";
    static constexpr const char* defaultAccount = "field-key";

    KeychainHistoryCryptoKeyStore(HistoryKeyVault& vault,
                                  QString service = QString::fromLatin1(defaultService),
                                  QString account = QString::fromLatin1(defaultAccount));

    std::expected<HistoryFieldKey, HistoryCryptoError> loadOrCreateKey() override;

    const QString& service() const { return service_; }
    const QString& account() const { return account_; }

private:
    HistoryKeyVault& vault_;
    QString service_;
    QString account_;
};

} // namespace wf
