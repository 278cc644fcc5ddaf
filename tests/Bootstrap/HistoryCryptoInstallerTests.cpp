/*
 * Checks how the installer acts on the answer of a key vault that returns a scripted result and
 * records which item it was asked for. A failed load must leave the process-wide provider on its
 * ephemeral key, while a stored key of 32 bytes must replace it.
 */
#include "Bootstrap/HistoryCryptoInstaller.h"
#include "History/HistoryCryptoKeyStore.h"
#include "History/HistoryCryptoProvider.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

class ScriptedVault final : public HistoryKeyVault {
public:
    std::expected<std::optional<QByteArray>, Failure> load(const QString& service,
                                                           const QString& account) override {
        asked = {service, account};
        return loadAnswer;
    }
    std::expected<void, Failure> add(const QString&, const QString&, const QByteArray&) override {
        return {};
    }
    std::pair<QString, QString> asked;
    // Left unset, this is a success holding an empty optional, which means no stored key rather
    // than a failure.
    std::expected<std::optional<QByteArray>, Failure> loadAnswer;
};

TEST(AppBootstrapTest, HistoryCryptoUsesTheStoredKeyOrKeepsThePerRunKey) {
    // The provider's state is shared by the whole process, so the test resets it at both ends.
    HistoryCryptoProvider::resetToEphemeralForTesting();
    ScriptedVault locked;
    locked.loadAnswer = std::unexpected(HistoryKeyVault::Failure{-25308, QStringLiteral("keyring locked")});
    EXPECT_FALSE(AppBootstrap::installHistoryCrypto(locked));
    EXPECT_EQ(locked.asked,
              (std::pair{QStringLiteral("de.talvik.wortfunk.history"), QStringLiteral("field-key")}));
    EXPECT_TRUE(HistoryCryptoProvider::isEphemeral());

    ScriptedVault stored;
    stored.loadAnswer = std::optional<QByteArray>(QByteArray(32, '\x2a'));
    EXPECT_TRUE(AppBootstrap::installHistoryCrypto(stored));
    EXPECT_FALSE(HistoryCryptoProvider::isEphemeral());
    HistoryCryptoProvider::resetToEphemeralForTesting();
}

} // namespace
} // namespace wf
