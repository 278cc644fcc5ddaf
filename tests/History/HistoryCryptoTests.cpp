#include "History/HistoryCrypto.h"
#include "History/HistoryCryptoKeyStore.h"
#include "History/HistoryCryptoProvider.h"
#include "HistoryTestSupport.h"
#include "Lexicon/LexiconHits.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

using test::fromHex;
using test::HistoryLogCapture;

const HistoryFieldKey zeroKey{};

TEST(HistoryCryptoTest, SealsTheKnownAnswersWithTheFieldLayout) {
    const QByteArray nonce(12, '\0');
    auto empty = HistoryCrypto::seal(zeroKey, nonce, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, nonce + fromHex("530f8afbc74536b9a963b4f1c4cb738b"));

    auto block = HistoryCrypto::seal(zeroKey, nonce, QByteArray(16, '\0'));
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, nonce + fromHex("cea7403d4d606b6e074ec5d3baf39d18") +
                          fromHex("d0d1c8a799996bf0265b98b5d48ab919"));

    HistoryCrypto crypto(zeroKey);
    EXPECT_EQ(crypto.decrypt(*empty), QString());
    EXPECT_EQ(crypto.decrypt(*block), QString::fromUtf8(QByteArray(16, '\0')));
}

TEST(HistoryCryptoTest, FreshNoncesEachSealAndBothOpen) {
    HistoryCrypto crypto(test::fixtureKey());
    const QString text = QStringLiteral("Grüße aus Köln 👋");
    auto first = crypto.encrypt(text);
    auto second = crypto.encrypt(text);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->size(), text.toUtf8().size() + HistoryCrypto::overhead);
    EXPECT_EQ(crypto.decrypt(*first), text);
    EXPECT_EQ(crypto.decrypt(*second), text);
    auto empty = crypto.encrypt(QString());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 28);
}

TEST(HistoryCryptoTest, UnopenableFieldsReadAsEmptyWithOneLogLine) {
    HistoryCrypto crypto(zeroKey);
    const QByteArray sealed = *crypto.encrypt(QStringLiteral("vertraulich"));
    QByteArray flippedNonce = sealed;
    flippedNonce[0] = static_cast<char>(flippedNonce[0] ^ 1);
    QByteArray flippedBody = sealed;
    flippedBody[14] = static_cast<char>(flippedBody[14] ^ 0x40);
    QByteArray flippedTag = sealed;
    flippedTag[flippedTag.size() - 1] = static_cast<char>(flippedTag[flippedTag.size() - 1] ^ 0x80);

    struct Case {
        const char* name;
        QByteArray bytes;
        HistoryFieldKey key;
    };
    const Case cases[] = {
        {"changed nonce", flippedNonce, zeroKey}, {"changed ciphertext", flippedBody, zeroKey},
        {"changed tag", flippedTag, zeroKey},     {"empty", QByteArray(), zeroKey},
        {"27 bytes", sealed.left(27), zeroKey},   {"wrong key", sealed, test::fixtureKey()},
    };
    for (const auto& c : cases) {
        HistoryLogCapture log;
        EXPECT_EQ(HistoryCrypto(c.key).decrypt(c.bytes), QString()) << c.name;
        EXPECT_EQ(log.count(QStringLiteral("settings"), QStringLiteral("history field decrypt failed")), 1)
            << c.name;
    }
}

TEST(HistoryCryptoTest, InvalidUtf8OpensWithReplacementCharacters) {
    auto sealed = HistoryCrypto::seal(zeroKey, QByteArray(12, '\1'),
                                      QByteArray("ab\xff\xfe"
                                                 "cd"));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(HistoryCrypto(zeroKey).decrypt(*sealed), QStringLiteral("ab\uFFFD\uFFFDcd"));
}

TEST(HistoryCryptoTest, DecodeCipherOfAnotherTypeGivesNothingWithOneLine) {
    HistoryCrypto crypto(zeroKey);
    auto sealed = crypto.encryptJSON(nlohmann::json::array({1, 2}));
    ASSERT_TRUE(sealed);
    HistoryLogCapture log;
    auto hits = crypto.decodeCipher<LexiconHits>(
        *sealed, [](const nlohmann::json& j) { return LexiconHits::fromJSON(j); });
    EXPECT_FALSE(hits.has_value());
    EXPECT_EQ(log.count(QStringLiteral("settings"), QStringLiteral("history codable decrypt failed")), 1);
}

// A secret store that answers as told and records what it was asked.
class FakeVault : public HistoryKeyVault {
public:
    std::optional<QByteArray> item;
    std::optional<Failure> loadFailure;
    std::optional<Failure> addFailure;
    int adds = 0;

    std::expected<std::optional<QByteArray>, Failure> load(const QString& service,
                                                           const QString& account) override {
        lastService = service;
        lastAccount = account;
        if (loadFailure) {
            return std::unexpected(*loadFailure);
        }
        return item;
    }
    std::expected<void, Failure> add(const QString&, const QString&, const QByteArray& secret) override {
        ++adds;
        if (addFailure) {
            return std::unexpected(*addFailure);
        }
        if (item) {
            return std::unexpected(Failure{-25299, QStringLiteral("duplicate item")});
        }
        item = secret;
        return {};
    }
    QString lastService;
    QString lastAccount;
};

TEST(HistoryCryptoKeyStoreTest, CreatesTheKeyOnceAndReusesIt) {
    FakeVault vault;
    KeychainHistoryCryptoKeyStore store(vault);
    auto first = store.loadOrCreateKey();
    ASSERT_TRUE(first);
    EXPECT_EQ(vault.lastService, QStringLiteral("de.talvik.wortfunk.history"));
    EXPECT_EQ(vault.lastAccount, QStringLiteral("field-key"));
    ASSERT_TRUE(vault.item.has_value());
    EXPECT_EQ(vault.item->size(), 32);

    KeychainHistoryCryptoKeyStore again(vault);
    auto second = again.loadOrCreateKey();
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(vault.adds, 1);
}

TEST(HistoryCryptoKeyStoreTest, NeverReplacesAKeyItCouldNotRead) {
    struct Case {
        const char* name;
        std::optional<QByteArray> item;
        std::optional<HistoryKeyVault::Failure> loadFailure;
        HistoryCryptoError::Kind expected;
    };
    const Case cases[] = {
        {"store unreachable", QByteArray(32, 'k'), HistoryKeyVault::Failure{-25308, QStringLiteral("locked")},
         HistoryCryptoError::Kind::keychainFailure},
        {"31 bytes", QByteArray(31, 'k'), std::nullopt, HistoryCryptoError::Kind::keyMaterialMissing},
        {"33 bytes", QByteArray(33, 'k'), std::nullopt, HistoryCryptoError::Kind::keyMaterialMissing},
    };
    for (const auto& c : cases) {
        FakeVault vault;
        vault.item = c.item;
        vault.loadFailure = c.loadFailure;
        KeychainHistoryCryptoKeyStore store(vault);
        auto key = store.loadOrCreateKey();
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error().kind, c.expected) << c.name;
        EXPECT_EQ(vault.adds, 0) << c.name;
        EXPECT_EQ(vault.item, c.item) << c.name;
    }
}

TEST(HistoryCryptoKeyStoreTest, AFailedSaveDropsTheNewKey) {
    FakeVault vault;
    vault.addFailure = HistoryKeyVault::Failure{-61, QStringLiteral("denied")};
    KeychainHistoryCryptoKeyStore store(vault);
    auto key = store.loadOrCreateKey();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind, HistoryCryptoError::Kind::keychainFailure);
    EXPECT_EQ(key.error().status, -61);
    EXPECT_EQ(key.error().description(), QStringLiteral("Secret Service operation failed (denied)"));
}

TEST(HistoryCryptoProviderTest, InstallsTheStoredKeyOrKeepsThePerRunKey) {
    HistoryCryptoProvider::resetToEphemeralForTesting();
    const auto perRun = HistoryCryptoProvider::current();
    {
        FakeVault vault;
        vault.loadFailure = HistoryKeyVault::Failure{-25308, QStringLiteral("no secret service")};
        KeychainHistoryCryptoKeyStore store(vault);
        HistoryLogCapture log;
        EXPECT_FALSE(HistoryCryptoProvider::installFrom(store));
        EXPECT_TRUE(HistoryCryptoProvider::isEphemeral());
        EXPECT_EQ(HistoryCryptoProvider::current(), perRun);
        EXPECT_EQ(log.count(QStringLiteral("lifecycle"),
                            QStringLiteral("history crypto key load failed: Secret "
                                           "Service operation failed (no secret service)")),
                  1);
    }
    FakeVault vault;
    vault.item = QByteArray(reinterpret_cast<const char*>(test::fixtureKey().data()), 32);
    KeychainHistoryCryptoKeyStore store(vault);
    HistoryLogCapture log;
    EXPECT_TRUE(HistoryCryptoProvider::installFrom(store));
    EXPECT_FALSE(HistoryCryptoProvider::isEphemeral());
    EXPECT_EQ(
        log.count(QStringLiteral("lifecycle"), QStringLiteral("history crypto key loaded from keychain")), 1);
    const QByteArray sealed = *HistoryCrypto(test::fixtureKey()).encrypt(QStringLiteral("x"));
    EXPECT_EQ(HistoryCryptoProvider::current()->decrypt(sealed), QStringLiteral("x"));
    HistoryCryptoProvider::resetToEphemeralForTesting();
}

} // namespace
} // namespace wf
