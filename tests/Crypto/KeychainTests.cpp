// Against a real keyring daemon in a private session bus (scripts/with-keyring).
#include "Crypto/SecretServiceKeychain.h"
#include "support/KeyringControl.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace wf {
namespace {

const QString kService = QStringLiteral("de.talvik.wortfunk.test");

// Each test uses its own name as the account, so tests don't see each other's items under
// kService. TearDown also runs after a failed ASSERT and ignores the result of the removal, as a
// test may have stored nothing.
struct Keychain : ::testing::Test {
    SecretServiceKeychain keychain;
    void TearDown() override { (void)keychain.remove(kService, account()); }
    static QString account() {
        return QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
};

TEST_F(Keychain, SaveLoadReplaceDelete) {
    // The values are saved under one account without a removal in between, so the second and third
    // rounds also check that a save replaces the old value.
    for (const QString& value : {QStringLiteral("sk-1"), QStringLiteral("Grüße 🎙 ß"), QString()}) {
        SCOPED_TRACE(value.toStdString());
        ASSERT_TRUE(keychain.save(kService, account(), value).has_value());
        const auto loaded = keychain.load(kService, account());
        ASSERT_TRUE(loaded.has_value()) << loaded.error().logText.toStdString();
        // The empty string is a value, not "absent".
        ASSERT_TRUE(loaded->has_value());
        // The first dereference opens the expected, the second the optional inside it. A null
        // QString equals an empty one, so the last round compares equal either way.
        EXPECT_EQ(**loaded, value);
    }
    ASSERT_TRUE(keychain.remove(kService, account()).has_value());
    const auto gone = keychain.load(kService, account());
    ASSERT_TRUE(gone.has_value());
    // A missing item is a successful answer holding an empty optional; errors are kept for calls
    // that failed.
    EXPECT_FALSE(gone->has_value());
}

TEST_F(Keychain, MissingItemIsNotFoundAndDeletesCleanly) {
    const auto loaded = keychain.load(kService, QStringLiteral("never-stored"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().logText.toStdString();
    EXPECT_FALSE(loaded->has_value());
    EXPECT_TRUE(keychain.remove(kService, QStringLiteral("never-stored")).has_value());
}

TEST_F(Keychain, ItemsAreScopedByServiceAndAccount) {
    ASSERT_TRUE(keychain.save(kService, account(), QStringLiteral("a")).has_value());
    // Both items share the account and differ only in the service. If the service were not part of
    // the address, "b" would overwrite "a" and the first load below would show it. TearDown
    // doesn't know this second service, so the test removes that item itself.
    ASSERT_TRUE(
        keychain.save(kService + QStringLiteral(".other"), account(), QStringLiteral("b")).has_value());
    EXPECT_EQ(keychain.load(kService, account())->value_or(QString()), QStringLiteral("a"));
    EXPECT_EQ(keychain.load(kService + QStringLiteral(".other"), account())->value_or(QString()),
              QStringLiteral("b"));
    (void)keychain.remove(kService + QStringLiteral(".other"), account());
}

TEST_F(Keychain, FindableWithSecretTool) {
    ASSERT_TRUE(keychain.save(kService, account(), QStringLiteral("tool-visible")).has_value());
    QProcess tool;
    // The lookup goes by the attributes service and account, so this fails if the store files its
    // items under other attribute names.
    tool.start(QStringLiteral("/usr/bin/secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                                        kService, QStringLiteral("account"), account()});
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.readAllStandardOutput().trimmed(), QByteArray("tool-visible"));
}

TEST_F(Keychain, RejectsEmptyAddress) {
    const auto saved = keychain.save(QString(), account(), QStringLiteral("x"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, KeychainError::Kind::invalidInput);
}

TEST_F(Keychain, LockedKeyringIsLockedNeverNotFoundAndShowsNoPrompt) {
    // Saved before locking, so that there is a stored value to compare with once the keyring is
    // open again.
    ASSERT_TRUE(keychain.save(kService, account(), QStringLiteral("kept")).has_value());
    ASSERT_EQ(test::lockLoginKeyring(), "");
    // Neither the stored item nor one that was never stored reads as "not
    // found", and nothing is written: each answers "locked" at once, without
    // bringing up the unlock prompt (there is no prompter here: a prompt
    // would end as dismissed, an error of another kind).
    for (const QString& which : {account(), QStringLiteral("never-stored")}) {
        SCOPED_TRACE(which.toStdString());
        const auto loaded = keychain.load(kService, which);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind, KeychainError::Kind::locked) << loaded.error().logText.toStdString();
        EXPECT_EQ(loaded.error().userText(), QStringLiteral("Schlüsselbund gesperrt."));
    }
    const auto saved = keychain.save(kService, account(), QStringLiteral("replaced"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, KeychainError::Kind::locked);

    // The keyring must be open again before the load below and before TearDown removes the item.
    // Reading "kept" then shows that the refused save of "replaced" left the stored value alone.
    ASSERT_EQ(test::unlockLoginKeyring(), "");
    EXPECT_EQ(keychain.load(kService, account())->value_or(QString()), QStringLiteral("kept"));
}

} // namespace
} // namespace wf
