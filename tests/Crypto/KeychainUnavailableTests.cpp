// Without a reachable session bus the keyring cannot be asked; that is an
// error, never "not found". Run with DBUS_SESSION_BUS_ADDRESS pointing nowhere.
#include "Crypto/SecretServiceKeychain.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(KeychainWithoutBus, EveryOperationReportsUnavailable) {
    SecretServiceKeychain keychain;
    const QString service = QStringLiteral("de.talvik.wortfunk.history");
    const QString account = QStringLiteral("field-key");

    const auto loaded = keychain.load(service, account);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, KeychainError::Kind::unavailable);
    EXPECT_FALSE(loaded.error().userText().isEmpty());

    const auto saved = keychain.save(service, account, QStringLiteral("x"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, KeychainError::Kind::unavailable);

    const auto removed = keychain.remove(service, account);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind, KeychainError::Kind::unavailable);
}

} // namespace
} // namespace wf
