// Runs inside scripts/with-keyring: a private D-Bus session with an unlocked
// gnome-keyring.
#include "Bootstrap/HistoryCryptoInstaller.h"
#include "Bootstrap/KeychainHistoryKeyVault.h"
#include "Crypto/SecretServiceKeychain.h"
#include "History/HistoryCryptoProvider.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

const QString kService = QString::fromLatin1(KeychainHistoryCryptoKeyStore::defaultService);
const QString kAccount = QString::fromLatin1(KeychainHistoryCryptoKeyStore::defaultAccount);

// Keychain whose every call fails as if the Secret Service could not be asked;
// counts writes so a test can prove nothing was replaced.
class UnreachableKeychain final : public KeychainStore {
public:
    int writes = 0;
    std::expected<void, KeychainError> save(const QString&, const QString&, const QString&) override {
        ++writes;
        return std::unexpected(
            KeychainError{KeychainError::Kind::unavailable, QStringLiteral("no session bus")});
    }
    std::expected<std::optional<QString>, KeychainError> load(const QString&, const QString&) override {
        return std::unexpected(
            KeychainError{KeychainError::Kind::unavailable, QStringLiteral("no session bus")});
    }
    std::expected<void, KeychainError> remove(const QString&, const QString&) override {
        ++writes;
        return {};
    }
};

TEST(HistoryKeyring, KeyIsCreatedOnceAndReusedAcrossOpens) {
    SecretServiceKeychain keychain;
    ASSERT_TRUE(keychain.remove(kService, kAccount));
    KeychainHistoryKeyVault vault(keychain);

    HistoryCryptoProvider::resetToEphemeralForTesting();
    ASSERT_TRUE(AppBootstrap::installHistoryCrypto(vault));
    EXPECT_FALSE(HistoryCryptoProvider::isEphemeral());
    const auto sealed = HistoryCryptoProvider::current()->encrypt(QStringLiteral("Grüße aus München"));
    ASSERT_TRUE(sealed);
    const auto stored = keychain.load(kService, kAccount);
    ASSERT_TRUE(stored && *stored);

    // A second start finds the same key: the text sealed before opens again.
    HistoryCryptoProvider::resetToEphemeralForTesting();
    ASSERT_TRUE(AppBootstrap::installHistoryCrypto(vault));
    EXPECT_EQ(HistoryCryptoProvider::current()->decrypt(*sealed), QStringLiteral("Grüße aus München"));
    EXPECT_EQ(keychain.load(kService, kAccount).value(), *stored);
}

TEST(HistoryKeyring, ExistingKeyIsNeverReplaced) {
    SecretServiceKeychain keychain;
    ASSERT_TRUE(keychain.remove(kService, kAccount));
    KeychainHistoryKeyVault vault(keychain);
    HistoryCryptoProvider::resetToEphemeralForTesting();
    ASSERT_TRUE(AppBootstrap::installHistoryCrypto(vault));
    const QString original = keychain.load(kService, kAccount).value().value();

    // The vault refuses to add over an existing item.
    EXPECT_FALSE(vault.add(kService, kAccount, QByteArray(32, '\x01')));
    EXPECT_EQ(keychain.load(kService, kAccount).value().value(), original);

    // While the Secret Service cannot be asked, the run keeps its per-run key
    // and writes nothing; the stored key is still the same afterwards.
    UnreachableKeychain unreachable;
    KeychainHistoryKeyVault offline(unreachable);
    HistoryCryptoProvider::resetToEphemeralForTesting();
    EXPECT_FALSE(AppBootstrap::installHistoryCrypto(offline));
    EXPECT_TRUE(HistoryCryptoProvider::isEphemeral());
    EXPECT_EQ(unreachable.writes, 0);
    EXPECT_EQ(keychain.load(kService, kAccount).value().value(), original);
}

TEST(HistoryKeyring, DamagedItemIsAFailureNotAbsent) {
    SecretServiceKeychain keychain;
    ASSERT_TRUE(keychain.save(kService, kAccount, QStringLiteral("not base64 ✗")));
    KeychainHistoryKeyVault vault(keychain);
    HistoryCryptoProvider::resetToEphemeralForTesting();
    EXPECT_FALSE(AppBootstrap::installHistoryCrypto(vault));
    EXPECT_EQ(keychain.load(kService, kAccount).value().value(), QStringLiteral("not base64 ✗"));
    ASSERT_TRUE(keychain.remove(kService, kAccount));
}

} // namespace
} // namespace wf
