/*
 * Checks how the remote backend turns its configuration into one chat request: the URL it derives,
 * the configurations it refuses, and what passes through unchanged. The prompt and the key come
 * from callables, and the tests record in flags whether these were called. The refusal cases end
 * before a key is fetched, while the sending cases use a loopback server and read the recorded
 * request back as JSON. Only the answer is trimmed; model, prompt and text have to arrive exactly
 * as given.
 */
#include "PostProcessing/Smoothing/RemoteSmoothingBackend.h"
#include "support/LoopbackHTTPServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace wf {
namespace {

using Server = test::LoopbackHTTPServer;

TEST(RemoteSmoothingBackend, ChatCompletionsURL) {
    // A path ending in chat/completions is kept, even with a slash behind it. One ending in the
    // letters v1 gets /chat/completions, which is why /llmv1 gains no second v1. Everything else
    // gets /v1/chat/completions, so /api/v2 becomes /api/v2/v1/chat/completions. A trailing slash
    // does not double up, and a query stays behind the extended path.
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.test/v1", "https://api.test/v1/chat/completions"},
        {"https://api.test/v1/", "https://api.test/v1/chat/completions"},
        {"https://api.test", "https://api.test/v1/chat/completions"},
        {"https://api.test/", "https://api.test/v1/chat/completions"},
        {"https://api.test:8443/api/v2", "https://api.test:8443/api/v2/v1/chat/completions"},
        {"https://api.test/openai/chat/completions", "https://api.test/openai/chat/completions"},
        {"https://api.test/openai/chat/completions/", "https://api.test/openai/chat/completions/"},
        {"https://api.test/llmv1", "https://api.test/llmv1/chat/completions"},
        {"https://api.test/v1?api-version=2", "https://api.test/v1/chat/completions?api-version=2"},
    };
    for (const auto& [endpoint, expected] : cases) {
        EXPECT_EQ(RemoteSmoothingBackend::chatCompletionsURL(QUrl(QString::fromLatin1(endpoint))).toString(),
                  QString::fromLatin1(expected))
            << endpoint;
    }
}

TEST(RemoteSmoothingBackend, RefusesBeforeSending) {
    struct Case {
        const char* endpoint;
        const char* model;
        const char* reason;
    };
    // The first row breaks both rules, a blank model and plain HTTP to another host, and reports
    // the model: that check comes first. White space alone counts as empty. An https URL without a
    // host gets the same reason as a wrong scheme.
    const Case cases[] = {
        {"http://api.test/v1", " \t ", "remote model name empty"},
        {"https://api.test/v1", "", "remote model name empty"},
        {"http://api.test/v1", "m", "endpoint requires HTTPS (plain HTTP only for this machine)"},
        {"ftp://api.test/v1", "m", "endpoint requires HTTPS (plain HTTP only for this machine)"},
        {"https:///v1", "m", "endpoint requires HTTPS (plain HTTP only for this machine)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint + std::string(" / '") + c.model + "'");
        bool keyAsked = false;
        RemoteSmoothingBackend backend({QUrl(QString::fromLatin1(c.endpoint)),
                                        QString::fromLatin1(c.model),
                                        {[] { return QStringLiteral("base"); }, {}},
                                        [&keyAsked] {
                                            keyAsked = true;
                                            return std::optional<QString>(QStringLiteral("k"));
                                        },
                                        1});
        const auto result = backend.smooth(QStringLiteral("text"));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), SmoothingError::backendUnavailable(QString::fromLatin1(c.reason)));
        // The key source may not be consulted for a request that will never be sent.
        EXPECT_FALSE(keyAsked);
    }
}

TEST(RemoteSmoothingBackend, SendsPromptTextAndKeyAndTrimsTheAnswer) {
    Server server([](const Server::Request&) {
        Server::Response response;
        // The raw string leaves \t and \n to the JSON parser, so the decoded content has real
        // white space at both ends to trim.
        response.body = R"({"choices":[{"message":{"content":"  \tGeglättet.\n"}}]})";
        return response;
    });
    struct Case {
        const char* name;
        // No value means the base prompt is fetched; an empty string is a value and sends an empty
        // system prompt without asking for the base.
        std::optional<QString> override;
        std::optional<QString> key;
        QString systemPrompt;
        bool baseCalled;
    };
    const Case cases[] = {
        {"base prompt, no key", std::nullopt, std::nullopt, QStringLiteral("Basis"), true},
        {"empty override", QString(), QStringLiteral("k"), QString(), false},
        {"override byte for byte", QStringLiteral(" Anders\n "), QStringLiteral("k"),
         QStringLiteral(" Anders\n "), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool baseCalled = false;
        // The blanks around the model name are deliberate: the refusal test shows that a blank
        // name counts as empty, but a usable one is sent with its spaces.
        RemoteSmoothingBackend backend({QUrl(server.base() + "/v1/"),
                                        QStringLiteral(" modell "),
                                        {[&baseCalled] {
                                             baseCalled = true;
                                             return QStringLiteral("Basis");
                                         },
                                         {}},
                                        [&c] { return c.key; },
                                        5});
        const auto result = backend.smooth(QStringLiteral(" roh\n"), c.override, {});
        ASSERT_TRUE(result.has_value()) << result.error().reason().toStdString();
        EXPECT_EQ(*result, QStringLiteral("Geglättet."));
        EXPECT_EQ(baseCalled, c.baseCalled);

        const Server::Request seen = server.requests().back();
        EXPECT_EQ(seen.target, QByteArray("/v1/chat/completions"));
        EXPECT_EQ(seen.headers.contains("authorization"), c.key.has_value());
        const QJsonObject body = QJsonDocument::fromJson(seen.body).object();
        EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral(" modell "));
        // The fallback of -1 keeps an absent temperature from passing as 0.0.
        EXPECT_EQ(body.value(QStringLiteral("temperature")).toDouble(-1), 0.0);
        // Remote requests carry neither key, unlike those made with the llama-server policy.
        EXPECT_FALSE(body.contains(QStringLiteral("top_k")) || body.contains(QStringLiteral("max_tokens")));
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        // Asserted, because the lines below index both entries.
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("system"));
        EXPECT_EQ(messages[0].toObject().value(QStringLiteral("content")).toString(), c.systemPrompt);
        EXPECT_EQ(messages[1].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("user"));
        EXPECT_EQ(messages[1].toObject().value(QStringLiteral("content")).toString(),
                  QStringLiteral(" roh\n"));
    }
}

TEST(RemoteSmoothingBackend, ClientErrorsPassThrough) {
    Server server([](const Server::Request&) {
        Server::Response response;
        response.stall = true;
        return response;
    });
    // Prompt and key sources are left empty here, and the request still goes out. The last value
    // is in seconds, so 0.25 comes back as a timeout of 250 ms.
    RemoteSmoothingBackend backend({QUrl(server.base()), QStringLiteral("m"), {}, {}, 0.25});
    const auto result = backend.smooth(QStringLiteral("text"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SmoothingError::timeout(250));
    // A base URL without a path gains the full default path, and the request did arrive before the
    // time ran out.
    EXPECT_EQ(server.requests().back().target, QByteArray("/v1/chat/completions"));
}

} // namespace
} // namespace wf
