#include "Bootstrap/HistoryCryptoInstaller.h"

#include "History/HistoryCryptoKeyStore.h"
#include "History/HistoryCryptoProvider.h"

namespace wf::AppBootstrap {

std::expected<void, HistoryCryptoError> installHistoryCrypto(HistoryKeyVault& vault) {
    KeychainHistoryCryptoKeyStore store(vault,
                                        QString::fromLatin1(KeychainHistoryCryptoKeyStore::defaultService),
                                        QString::fromLatin1(KeychainHistoryCryptoKeyStore::defaultAccount));
    return HistoryCryptoProvider::installFrom(store);
}

} // namespace wf::AppBootstrap
