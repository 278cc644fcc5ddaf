/*
 * Checks how the token store creates, replaces and compares tokens, and when it turns to the
 * keyring. Each test starts with an empty in-memory keyring and one store on it; some add further
 * stores on the same keyring, which begin without a token in memory. Switching the keyring to
 * failing and counting its loads shows whether an answer came from memory or from the keyring. The
 * tests expect matches() to use the token in memory once there is one, and current() to read the
 * keyring again.
 */
#include "EgressAPI/EgressTokenStore.h"
#include "EgressTestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace wf {
namespace {

class TokenStore : public ::testing::Test {
protected:
    // Declared before the store because the store's initialiser uses it.
    std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>();
    EgressTokenStore store{keychain};
};

TEST_F(TokenStore, GeneratedTokensAre43UrlSafeCharactersAndDiffer) {
    // 43 characters follow from 32 bytes: 256 bits at 6 bits a character need 42.67, rounded up,
    // with no "=" padding.
    const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const auto a = EgressTokenStore::generateToken();
    const auto b = EgressTokenStore::generateToken();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(form.match(*a).hasMatch()) << a->toStdString();
    EXPECT_TRUE(form.match(*b).hasMatch()) << b->toStdString();
    EXPECT_NE(*a, *b);
    EXPECT_EQ(QByteArray::fromBase64(a->toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);
}

TEST_F(TokenStore, RegenerateStoresUnderServiceAndAccountAndReplacesTheOldToken) {
    ASSERT_TRUE(store.current());
    // Two layers: the outer value says the keyring answered, the inner nullopt that it holds no
    // token.
    EXPECT_EQ(*store.current(), std::nullopt);
    const auto first = store.regenerate();
    ASSERT_TRUE(first);
    EXPECT_EQ(keychain->stored(QStringLiteral("de.talvik.wortfunk.egress.token"), QStringLiteral("bearer")),
              *first);
    EXPECT_TRUE(store.matches(*first));
    const auto second = store.regenerate();
    ASSERT_TRUE(second);
    EXPECT_FALSE(store.matches(*first));
    EXPECT_TRUE(store.matches(*second));
    // A keyring error turns into nullopt here, so it fails the comparison instead of throwing.
    EXPECT_EQ(store.current().value_or(std::nullopt), std::optional(*second));
}

TEST_F(TokenStore, MatchesRefusesEverythingButTheStoredToken) {
    // With no token stored, nothing may match, not even the empty string.
    EXPECT_FALSE(store.matches(QString()));
    EXPECT_FALSE(store.matches(QStringLiteral("anything")));
    const QString token = *store.regenerate();
    QString oneByteOff = token;
    // Swaps in a letter that is sure to differ: "A" becomes "B", anything else becomes "A". Index
    // 20 lies inside the 43 characters.
    oneByteOff[20] = oneByteOff[20] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    const QStringList wrong{token + QLatin1Char('x'), token.chopped(1), oneByteOff, QString(),
                            token.toLower()};
    for (const QString& candidate : wrong) {
        // A token without capitals equals its lower-case form, which would then rightly match.
        if (candidate != token) {
            EXPECT_FALSE(store.matches(candidate)) << candidate.toStdString();
        }
    }
    EXPECT_TRUE(store.matches(token));
}

TEST_F(TokenStore, KeyringThatCannotBeAskedIsAnErrorNotAMissingToken) {
    const QString token = *store.regenerate();
    keychain->setFailing(true);
    const auto current = store.current();
    ASSERT_FALSE(current);
    EXPECT_EQ(current.error().kind, KeychainError::Kind::unavailable);
    EXPECT_TRUE(store.matches(token)); // the token in memory stays valid
    // The new token cannot be saved, so it must not replace the one in memory either; otherwise
    // memory and keyring would disagree.
    const auto regenerated = store.regenerate();
    ASSERT_FALSE(regenerated);
    EXPECT_EQ(regenerated.error().kind, EgressTokenError::Kind::keychain);
    keychain->setFailing(false);
    EXPECT_TRUE(store.matches(token)); // the old token stayed the valid one
    EXPECT_EQ(store.current().value_or(std::nullopt), std::optional(token));
}

TEST_F(TokenStore, ChecksReadTheKeyringOnceAndFollowEveryNewToken) {
    const QString service = EgressTokenStore::kService, account = EgressTokenStore::kAccount;
    const QString first = *EgressTokenStore::generateToken();
    // Written straight to the keyring, so the new store has to load it at its first check.
    keychain->put(service, account, first);
    EgressTokenStore fresh(keychain);
    const int before = keychain->loads();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(fresh.matches(first));
        ASSERT_FALSE(fresh.matches(QStringLiteral("wrong")));
    }
    // 100 checks, half of them wrong, cost one load: a mismatch is no reason to read again.
    EXPECT_EQ(keychain->loads() - before, 1);

    // Rotated here: the new token at once, without asking the keyring.
    const QString second = *fresh.regenerate();
    EXPECT_FALSE(fresh.matches(first));
    EXPECT_TRUE(fresh.matches(second));
    EXPECT_EQ(keychain->loads() - before, 1);

    // Changed by another writer: seen once the keyring is read again.
    const QString third = *EgressTokenStore::generateToken();
    keychain->put(service, account, third);
    // The store still compares with its copy in memory; the current() call below reads the keyring
    // and replaces that copy.
    EXPECT_TRUE(fresh.matches(second));
    EXPECT_EQ(fresh.current().value_or(std::nullopt), std::optional(third));
    EXPECT_TRUE(fresh.matches(third));
    EXPECT_FALSE(fresh.matches(second));
}

TEST_F(TokenStore, AFailedFirstReadIsRetriedNoSoonerThanTheRetryInterval) {
    const QString token = *store.regenerate();
    keychain->setFailing(true);
    // Both stores are made after the outage begins, so neither has a token in memory. An hour
    // cannot pass during the test, while a zero interval has always passed.
    EgressTokenStore patient(keychain, EgressTokenStore::kService, EgressTokenStore::kAccount,
                             std::chrono::hours(1));
    EgressTokenStore eager(keychain, EgressTokenStore::kService, EgressTokenStore::kAccount,
                           std::chrono::steady_clock::duration::zero());
    // Both stores share this counter, so the patient one is measured before the eager one is
    // asked.
    const int before = keychain->loads();
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(patient.matches(token));
    }
    EXPECT_EQ(keychain->loads() - before, 1); // a flood of checks is no flood of keyring calls
    EXPECT_FALSE(eager.matches(token));
    keychain->setFailing(false);
    EXPECT_FALSE(patient.matches(token)); // still waiting
    EXPECT_TRUE(eager.matches(token));
    // current() reads the keyring without regard to the retry interval, and what it finds serves
    // later checks.
    EXPECT_EQ(patient.current().value_or(std::nullopt), std::optional(token));
    EXPECT_TRUE(patient.matches(token)); // a successful read ends the wait
}

// The pair with a trailing NUL differs only in length, which a comparison that pads the shorter
// side with zeros would miss. "ä" and "a" have the same length as QString but not in UTF-8.
TEST(TokenComparison, ConstantTimeEquals) {
    const std::vector<std::tuple<QString, QString, bool>> cases{
        {QString(), QString(), true},
        {QStringLiteral("abc"), QStringLiteral("abc"), true},
        {QStringLiteral("abc"), QStringLiteral("abd"), false},
        {QStringLiteral("abc"), QStringLiteral("abc") + QChar(0), false},
        {QStringLiteral("abc"), QStringLiteral("ab"), false},
        {QString(), QStringLiteral("a"), false},
        {QStringLiteral("ä"), QStringLiteral("ä"), true},
        {QStringLiteral("ä"), QStringLiteral("a"), false},
    };
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(EgressTokenStore::constantTimeEquals(a, b), equal)
            << a.toStdString() << " / " << b.toStdString();
        // Swapped as well, so that the shorter string is on either side once.
        EXPECT_EQ(EgressTokenStore::constantTimeEquals(b, a), equal);
    }
}

} // namespace
} // namespace wf
