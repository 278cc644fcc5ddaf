// What one smoothing run leaves in the JSON-lines log: the backend-call events
// with their meta, and never the dictated text. Its own binary, so the shared
// sink is created below a temporary data folder.
#include "FakeBackends.h"
#include "Foundation/Paths.h"
#include "Layer3/LLMSmoother.h"
#include "Logging/AppLogFileSink.h"
#include "support/TempDir.h"

#include <QDir>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Joins the log files of the current data folder into one block, so the checks need not know which
// file a record went to. With no files it returns an empty array.
QByteArray readLogs() {
    QByteArray all;
    const QDir dir(Paths::logsDir());
    for (const QString& name : dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files)) {
        all += test::TempDir::read(dir.filePath(name));
    }
    return all;
}

TEST(Layer3LogTest, FileRecordsCarryEventsAndFiguresButNoDictatedText) {
    // Has to come before the first use of the shared sink, which would otherwise be created under
    // the real data folder.
    test::ScopedXdgHome home;
    AppLogFileSink::shared().configure(true, 14);

    const QString secretRaw = QStringLiteral("geheimes rohdiktat über den vertrag zwölf");
    const QString secretInput =
        QStringLiteral("Geheimes Diktat über den Vertrag mit Frau Weber und Herrn Krause.");
    const QString secretOutput =
        QStringLiteral("Geheimes Diktat zum Vertrag mit Frau Weber und Herrn Krause.");
    auto backend = test::ScriptedBackend::answering(secretOutput);
    // Six different values, so two figures swapped on the way into the log would be noticed.
    const SmoothingGenerationFigures figures{1240, 1180, 42, 37, 23, 1234};
    backend->figures = figures;
    auto failing = test::ScriptedBackend::failing(SmoothingError::contextOverflow());

    LLMSmoother::Config config;
    // The resolver reads this variable by reference, so assigning to it switches the backend for
    // the next run of the same smoother.
    std::shared_ptr<SmoothingBackend> current = backend;
    config.resolve = [&current](SmoothingBackendChoice, std::stop_token) {
        return BackendResolution::serving(current, SmoothingBackendKind::llamaCppQwen34B());
    };
    config.settings = [] {
        return LLMSmoother::RunSettings{SmoothingBackendChoice::llamaCppDefault, 0, true};
    };
    LLMSmoother smoother(std::move(config));
    const LLMSmoother::Result smoothed = smoother.smooth(secretRaw, secretInput, Layer2Signals::empty());
    EXPECT_EQ(smoothed.injectDecision, "layer3");
    EXPECT_EQ(smoothed.generationFigures, figures);
    current = failing;
    EXPECT_EQ(smoother.smooth(secretRaw, secretInput, Layer2Signals::empty()).fallbackReason,
              "backend-error");
    // Records may still be waiting to be written; without the flush the files could be read too
    // early.
    AppLogFileSink::shared().flush();

    const QByteArray logs = readLogs();
    EXPECT_TRUE(logs.contains("\"event\":\"smoothing.begin\""));
    EXPECT_TRUE(logs.contains("\"event\":\"smoothing.ok\""));
    EXPECT_TRUE(logs.contains("\"event\":\"smoothing.fail\""));
    // The length of secretInput in characters. Its UTF-8 form has 66 bytes because of the "ü", so
    // this also pins down the unit.
    EXPECT_TRUE(logs.contains("\"inputChars\":\"65\""));
    // The name comes from the backend's class, not from the kind the resolver reported.
    EXPECT_TRUE(logs.contains("\"backend\":\"test::ScriptedBackend\""));
    // The answer's figures, in the smoothing.ok record.
    for (const char* figure : {"\"layer3PromptTokens\":\"1240\"", "\"layer3ReusedPromptTokens\":\"1180\"",
                               "\"layer3DraftedTokens\":\"42\"", "\"layer3KeptDraftTokens\":\"37\"",
                               "\"layer3Decodes\":\"23\"", "\"layer3GenerationMs\":\"1234\""}) {
        EXPECT_TRUE(logs.contains(figure)) << figure;
    }
    // Part of the context overflow message, so the reason for the second run's failure reaches the
    // log.
    EXPECT_TRUE(logs.contains("Modell-Kontextfenster"));
    // The single word catches a shortened excerpt of the input or output, which a search for the
    // full sentences would miss.
    for (const QString& secret : {secretRaw, secretInput, secretOutput, QStringLiteral("Geheimes")}) {
        EXPECT_FALSE(logs.contains(secret.toUtf8())) << secret.toStdString();
    }
    AppLogFileSink::shared().configure(false, 14);
}

} // namespace
} // namespace wf
