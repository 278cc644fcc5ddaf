// The root's Layer-3 backends: the smoother, hooked into the selector by the
// assembly, smooths through a remote endpoint whose key sits in the keyring.
#include "Bootstrap/Layer3BackendAssembly.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Lexicon/LexiconStore.h"
#include "RootTestSupport.h"
#include "Settings/AppSettings.h"
#include "Settings/JSONFileUserDefaults.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TempDir.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace wf {
namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "layer3_backend_assembly_tests";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

TEST(Layer3BackendAssembly, RemoteChoiceSmoothsThroughTheEndpointWithTheStoredKey) {
    app();
    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults(home.root().file(QStringLiteral("defaults.json")));
    auto settings = AppSettings::loadOrSeed(defaults);
    auto lexicon = LexiconStore::loadOrSeed(home.root().file(QStringLiteral("lexicon.json")));
    auto keychain = std::make_shared<test::MemoryKeychain>();
    ASSERT_TRUE(keychain->save(QStringLiteral("de.talvik.wortfunk.rest.llm"), QStringLiteral("api-key"),
                               QStringLiteral("sk-test")));
    test::LoopbackHTTPServer server([](const test::LoopbackHTTPServer::Request&) {
        test::LoopbackHTTPServer::Response response;
        response.body =
            R"({"choices":[{"message":{"content":"Das ist ein geglätteter Satz mit allen Wörtern."}}]})";
        return response;
    });
    LlamaServerMemoryProbe memoryProbe;

    Layer3BackendAssembly assembly({*settings,
                                    *lexicon,
                                    keychain,
                                    {},
                                    memoryProbe,
                                    home.root().file(QStringLiteral("models")),
                                    std::nullopt});
    assembly.build();
    Layer3Settings l3 = settings->layer3();
    l3.smoothingBackendChoice = SmoothingBackendChoice::remote;
    l3.layer3MinTokens = 0; // no length gate
    l3.smoothingRemote = {.endpoint = QUrl(server.base() + QStringLiteral("/v1")),
                          .model = QStringLiteral(" m ")};
    settings->setLayer3(l3); // republishes the snapshot the workers read

    LLMSmoother::Config config;
    assembly.configureSmoother(config);
    LLMSmoother smoother(std::move(config));
    const QString text = QStringLiteral("das ist ein geglätteter satz mit allen wörtern");
    const LLMSmoother::Result result = smoother.smooth(text, text, Layer2Signals{});

    EXPECT_EQ(result.injectDecision, QStringLiteral("layer3"))
        << result.fallbackReason.value_or(QString()).toStdString();
    EXPECT_EQ(result.injectedText, QStringLiteral("Das ist ein geglätteter Satz mit allen Wörtern."));
    EXPECT_EQ(result.usedBackend, SmoothingBackendKind::remote(QStringLiteral("m")));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.at("authorization"), QByteArray("Bearer sk-test"));
}

} // namespace
} // namespace wf
