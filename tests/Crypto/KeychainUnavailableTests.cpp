// Without a reachable session bus the keyring cannot be asked; that is an
// error, never "not found". Run with DBUS_SESSION_BUS_ADDRESS pointing nowhere.
#include "Crypto/SecretServiceKeychain.h"

#include "support/TempDir.h"

#include <QFile>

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

TEST(KeychainWithoutBus, NoBusAddressAnswersAtOnceInsteadOfAutolaunching) {
    // No bus address and no per-user bus socket, but an X display set: GLib
    // would try to autolaunch a bus through the display and block. The store
    // must answer "could not ask" without trying.
    test::TempDir runtime;
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("DISPLAY", ":97");
    SecretServiceKeychain keychain;
    const auto loaded =
        keychain.load(QStringLiteral("de.talvik.wortfunk.history"), QStringLiteral("field-key"));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, KeychainError::Kind::unavailable);
    EXPECT_TRUE(loaded.error().logText.contains(QStringLiteral("no session bus")));
}

} // namespace
} // namespace wf
