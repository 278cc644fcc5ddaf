/*
 * Fetches the history field key from a vault, or makes and stores one when the vault reports that
 * there is none. A failed lookup and an item of the wrong length both end in an error; only a
 * definite absence leads to a new key. A new key is returned only after the vault has accepted it,
 * so a key that could not be stored never reaches a caller.
 */
#include "History/HistoryCryptoKeyStore.h"

#include <algorithm>

namespace wf {

KeychainHistoryCryptoKeyStore::KeychainHistoryCryptoKeyStore(HistoryKeyVault& vault, QString service,
                                                             QString account)
    : vault_(vault)
    , service_(std::move(service))
    , account_(std::move(account)) {}

std::expected<HistoryFieldKey, HistoryCryptoError> KeychainHistoryCryptoKeyStore::loadOrCreateKey() {
    auto loaded = vault_.load(service_, account_);
    if (!loaded) {
        return std::unexpected(HistoryCryptoError{HistoryCryptoError::Kind::keychainFailure,
                                                  loaded.error().status, loaded.error().description});
    }
    HistoryFieldKey key{};
    if (loaded->has_value()) {
        const QByteArray& data = **loaded;
        if (data.size() != static_cast<qsizetype>(key.size())) {
            // Left in place: a damaged item is the user's to inspect, not ours to replace.
            return std::unexpected(HistoryCryptoError{HistoryCryptoError::Kind::keyMaterialMissing, 0, {}});
        }
        // The length check above makes this copy fill the array exactly.
        std::copy(data.cbegin(), data.cend(), key.begin());
        return key;
    }
    const auto fresh = HistoryCrypto::randomBytes(static_cast<int>(key.size()));
    if (!fresh) {
        return std::unexpected(HistoryCryptoError{HistoryCryptoError::Kind::keyMaterialMissing, 0, {}});
    }
    // If an item appeared since the lookup, this fails instead of replacing it.
    if (auto added = vault_.add(service_, account_, *fresh); !added) {
        return std::unexpected(HistoryCryptoError{HistoryCryptoError::Kind::keychainFailure,
                                                  added.error().status, added.error().description});
    }
    std::copy(fresh->cbegin(), fresh->cend(), key.begin());
    return key;
}

} // namespace wf
