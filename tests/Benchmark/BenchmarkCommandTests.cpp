// `wortfunk --layer3-benchmark IN OUT`, the real binary, against a loopback
// chat endpoint. Runs inside a private keyring and home (scripts/with-keyring).
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/LoopbackHTTPServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Lower case and without a full stop, so it differs from the server's answer: the expected output
// can only have come from the endpoint.
const QString kSentence = QStringLiteral("das ist ein geglätteter satz mit allen wörtern");

class BenchmarkCommandTest : public ::testing::Test {
protected:
    // The server gives the same answer to every request, whatever it contains. The clip file is
    // flushed and closed when `clips` leaves scope at the end of the constructor, before a test
    // can start the binary.
    BenchmarkCommandTest()
        : server_([](const test::LoopbackHTTPServer::Request&) {
            test::LoopbackHTTPServer::Response response;
            response.body =
                R"({"choices":[{"message":{"content":"Das ist ein geglätteter Satz mit allen Wörtern."}}]})";
            return response;
        }) {
        QFile clips(dir_.filePath(QStringLiteral("clips.json")));
        EXPECT_TRUE(clips.open(QIODevice::WriteOnly));
        clips.write(QJsonDocument(QJsonArray{QJsonObject{{QStringLiteral("clip"), QStringLiteral("eins")},
                                                         {QStringLiteral("input"), kSentence}},
                                             QJsonObject{{QStringLiteral("clip"), QStringLiteral("zwei")},
                                                         {QStringLiteral("input"), kSentence}}})
                        .toJson());
    }

    // Stores the Layer-3 choice (and the loopback endpoint) where the binary reads them.
    void choose(SmoothingBackendChoice choice) {
        JSONFileUserDefaults defaults(JSONFileUserDefaults::standardPath());
        auto settings = AppSettings::loadOrSeed(defaults);
        // Works on a copy of the loaded settings and puts it back whole, so the fields not set
        // here keep their values.
        Layer3Settings layer3 = settings->layer3();
        layer3.smoothingBackendChoice = choice;
        layer3.smoothingRemote = {.endpoint = QUrl(server_.base() + QStringLiteral("/v1")),
                                  .model = QStringLiteral("fake")};
        layer3.hasCompletedLayer3Onboarding = true;
        layer3.layer3MinTokens = 0; // no length gate for the short clips
        settings->setLayer3(layer3);
    }

    // Runs the binary on the fixture's clip file and returns the parsed result. It expects exit
    // code 0 and a result file, so it only fits runs that succeed; a file that is not valid JSON
    // comes back as an empty object.
    QJsonObject runCommand() {
        QProcess process;
        process.start(
            QString::fromLocal8Bit(qgetenv("WF_WORTFUNK")),
            {QStringLiteral("--layer3-benchmark"), dir_.filePath(QStringLiteral("clips.json")), out()});
        // This wait blocks the thread without running its event loop, so the loopback server has
        // to answer without help from it.
        EXPECT_TRUE(process.waitForFinished(90000));
        // Read before the exit code is checked, so that a failure can print what the command said.
        errors_ = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 0) << errors_.toStdString();
        QFile file(out());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << out().toStdString();
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // The test does not create the folder "ergebnisse"; the command has to do so for the result to
    // appear.
    QString out() const { return dir_.filePath(QStringLiteral("ergebnisse/out.json")); }

    QTemporaryDir dir_;
    test::LoopbackHTTPServer server_;
    QString errors_; // the command's standard error, shown when a check fails
};

TEST_F(BenchmarkCommandTest, MeasuresTheRemotePathOfTheCurrentSettings) {
    choose(SmoothingBackendChoice::remote);
    const QJsonObject result = runCommand();
    EXPECT_EQ(result[QStringLiteral("layer3_choice")].toString(), QStringLiteral("remote"));
    EXPECT_EQ(result[QStringLiteral("model")].toString(), QStringLiteral("app-remote-A"));
    EXPECT_EQ(result[QStringLiteral("samples_per_clip")].toInt(), 6);
    const QJsonArray clips = result[QStringLiteral("clips")].toArray();
    // Stops here on a wrong count, since the loop below would pass without checking anything on an
    // empty array.
    ASSERT_EQ(clips.size(), 2) << errors_.toStdString();
    SCOPED_TRACE(errors_.toStdString());
    for (const QJsonValue& clip : clips) {
        // The name in brackets is the model that choose() stored, which shows that the binary read
        // those settings.
        EXPECT_EQ(clip.toObject()[QStringLiteral("used_backend")].toString(), QStringLiteral("remote(fake)"));
        EXPECT_EQ(clip.toObject()[QStringLiteral("output")].toString(),
                  QStringLiteral("Das ist ein geglätteter Satz mit allen Wörtern."));
        EXPECT_EQ(clip.toObject()[QStringLiteral("latencies_ms")].toArray().size(), 6);
    }
    EXPECT_TRUE(result[QStringLiteral("failed")].toArray().isEmpty());
    EXPECT_EQ(server_.requests().size(), 13u); // the warm-up and 2 × 6 samples
}

TEST_F(BenchmarkCommandTest, WithLayerThreeOffEveryClipFails) {
    choose(SmoothingBackendChoice::off);
    const QJsonObject result = runCommand();
    // Without a backend each clip comes back as it went in, which counts as failed. The command
    // still ends with 0, as runCommand() checks: failed clips are a result, not an error.
    EXPECT_EQ(result[QStringLiteral("failed")].toArray(),
              (QJsonArray{QStringLiteral("eins"), QStringLiteral("zwei")}));
    EXPECT_EQ(result[QStringLiteral("model")].toString(), QStringLiteral("app-off-A"));
    // Not even the warm-up may reach the endpoint.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(BenchmarkCommandTest, AMalformedClipFileFailsWithoutAResult) {
    QFile clips(dir_.filePath(QStringLiteral("clips.json")));
    // Opening with WriteOnly truncates the valid clip file from the constructor; the new entry
    // lacks "input".
    ASSERT_TRUE(clips.open(QIODevice::WriteOnly));
    clips.write(R"([{"clip":"eins"}])");
    // Closed by hand because `clips` stays in scope while the child runs, and buffered bytes would
    // not be in the file yet.
    clips.close();
    QProcess process;
    // Started directly, as runCommand() would demand exit code 0 and a result file.
    process.start(QString::fromLocal8Bit(qgetenv("WF_WORTFUNK")),
                  {QStringLiteral("--layer3-benchmark"), dir_.filePath(QStringLiteral("clips.json")), out()});
    ASSERT_TRUE(process.waitForFinished(90000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("Benchmark fehlgeschlagen"));
    EXPECT_FALSE(QFile::exists(out()));
}

} // namespace
} // namespace wf
