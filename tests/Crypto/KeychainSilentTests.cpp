// Against a Secret Service that owns its name on a private session bus but
// never answers (scripts/with-silent-keyring): every call ends within its
// limit with "not responding", never after the bus's 25 s time-out.
#include "Crypto/SecretServiceKeychain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace wf {
namespace {

using namespace std::chrono_literals;

TEST(KeychainSilent, EveryCallEndsWithinItsLimitAsNotResponding) {
    SecretServiceKeychain keychain(400ms, 400ms);
    const QString service = QStringLiteral("de.talvik.wortfunk.history");
    const QString account = QStringLiteral("field-key");
    const std::pair<const char*, std::function<std::optional<KeychainError>()>> calls[] = {
        {"load",
         [&]() -> std::optional<KeychainError> {
             auto answer = keychain.load(service, account);
             return answer ? std::nullopt : std::optional(answer.error());
         }},
        {"save",
         [&]() -> std::optional<KeychainError> {
             auto answer = keychain.save(service, account, QStringLiteral("x"));
             return answer ? std::nullopt : std::optional(answer.error());
         }},
        {"remove",
         [&]() -> std::optional<KeychainError> {
             auto answer = keychain.remove(service, account);
             return answer ? std::nullopt : std::optional(answer.error());
         }},
        {"unlockOnce",
         [&]() -> std::optional<KeychainError> {
             auto answer = keychain.unlockOnce();
             return answer ? std::nullopt : std::optional(answer.error());
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        const auto began = std::chrono::steady_clock::now();
        const auto error = call();
        const auto took = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind, KeychainError::Kind::notResponding) << error->logText.toStdString();
        EXPECT_EQ(error->userText(), QStringLiteral("Schlüsselbund antwortet nicht."));
        EXPECT_TRUE(error->couldNotAsk());
        // Far below the bus's own 25 s: the limit ended the call.
        EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    }
}

} // namespace
} // namespace wf
