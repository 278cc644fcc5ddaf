// The root's Layer-3 backends: the smoother, hooked into the selector by the
// assembly, smooths through a remote endpoint whose key sits in the keyring.
#include "Bootstrap/Layer3BackendAssembly.h"
#include "Layer3/LlamaCppBackend.h"
#include "Layer3/LlamaServerMemoryProbe.h"
#include "Layer3/SmoothingFallbackReason.h"
#include "Lexicon/LexiconStore.h"
#include "ModelFixtures.h"
#include "RootTestSupport.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/LoopbackHTTPServer.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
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

// Settings and lexicon in a fresh home.
class Layer3BackendAssemblyTest : public ::testing::Test {
protected:
    Layer3BackendAssemblyTest() { app(); }

    test::ScopedXdgHome home;
    JSONFileUserDefaults defaults{home.root().file(QStringLiteral("defaults.json"))};
    std::unique_ptr<AppSettings> settings = AppSettings::loadOrSeed(defaults);
    std::unique_ptr<LexiconStore> lexicon =
        LexiconStore::loadOrSeed(home.root().file(QStringLiteral("lexicon.json")));
};

TEST_F(Layer3BackendAssemblyTest, RemoteChoiceSmoothsThroughTheEndpointWithTheStoredKey) {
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

TEST_F(Layer3BackendAssemblyTest, DefaultChoiceSmoothsWithTheQwenFileInTheModelsFolder) {
    const QString modelsDir = home.root().file(QStringLiteral("models"));
    const QString model = LlamaCppBackend::modelPath(modelsDir);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(model).path()));
    ASSERT_TRUE(fixtures::writeLlamaModel(model.toStdString()));
    LlamaServerMemoryProbe memoryProbe;

    Layer3BackendAssembly assembly({*settings,
                                    *lexicon,
                                    std::make_shared<test::MemoryKeychain>(),
                                    {},
                                    memoryProbe,
                                    modelsDir,
                                    std::nullopt});
    assembly.build();
    Layer3Settings l3 = settings->layer3();
    l3.smoothingBackendChoice = SmoothingBackendChoice::llamaCppDefault;
    l3.layer3MinTokens = 0;
    settings->setLayer3(l3);

    LLMSmoother::Config config;
    assembly.configureSmoother(config);
    config.timeout = std::chrono::seconds(60); // the first load of the model
    LLMSmoother smoother(std::move(config));
    const QString text = QString::fromUtf8(fixtures::llamaFixtureText);
    const LLMSmoother::Result result = smoother.smooth(text, text, Layer2Signals{});

    EXPECT_EQ(result.attemptedBackend, SmoothingBackendKind::llamaCppQwen34B());
    EXPECT_NE(result.fallbackReason, rawValue(SmoothingFallbackReason::backendUnavailable));
    EXPECT_EQ(result.usedBackend, SmoothingBackendKind::llamaCppQwen34B())
        << result.fallbackReason.value_or(QString()).toStdString();
}

} // namespace
} // namespace wf
