// The pinned llama-server as the build tree places it: found where the
// application looks, its options known, and one real start with a generated
// model through LlamaServerProcess.
#include "Foundation/Paths.h"
#include "Layer3/LlamaServerProcess.h"
#include "ModelFixtures.h"
#include "PostProcessing/Smoothing/OpenAIChatCompletion.h"
#include "PostProcessing/Smoothing/SmoothingGenerationPolicy.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace wf {
namespace {

// Exercises the llama-server that Paths::llamaServerExecutable finds for the directory in
// WF_BUILD_BIN_DIR: its location, its help text against the arguments the application builds, and
// one run through start, health probe, two chat requests and stop. The lookup gives nullopt when
// there is no helper, so callers test it before dereferencing. The tests that execute the helper
// do so on a copy in their own TempDir, and main provides the QCoreApplication they run under.
std::optional<QString> buildTreeHelper() {
    return Paths::llamaServerExecutable(qEnvironmentVariable("WF_BUILD_BIN_DIR"));
}

TEST(LlamaServerRealHelper, TheBuildTreeHoldsItWhereTheApplicationLooks) {
    const auto helper = buildTreeHelper();
    ASSERT_TRUE(helper) << "no llama-server in libexec/wortfunk beside "
                        << qPrintable(qEnvironmentVariable("WF_BUILD_BIN_DIR"));
    EXPECT_TRUE(helper->endsWith(QStringLiteral("/libexec/wortfunk/llama-server")));
}

// A private copy of the build tree's helper with its library link: the
// application's own leftover sweep (run by other tests at start and quit)
// rightly kills every process of the build tree's helper.
std::optional<QString> privateHelperCopy(const test::TempDir& dir) {
    const auto helper = buildTreeHelper();
    if (!helper) {
        return std::nullopt;
    }
    // For a helper in X/libexec/wortfunk this resolves X/libexec/lib. The link made below puts the
    // libraries at the same relative place beside the copy.
    const QString libs =
        QFileInfo(QFileInfo(*helper).absolutePath() + QStringLiteral("/../lib")).canonicalFilePath();
    // QFile::copy creates no folders, so this one must exist first; a failure here shows up as a
    // failed copy.
    QDir().mkpath(dir.file(QStringLiteral("libexec/wortfunk")));
    const QString copy = dir.file(QStringLiteral("libexec/wortfunk/llama-server"));
    if (!QFile::copy(*helper, copy) || !QFile::link(libs, dir.file(QStringLiteral("libexec/lib")))) {
        return std::nullopt;
    }
    QFile::setPermissions(copy, QFile::permissions(*helper));
    // ggml's CPU kernels are loaded from the program's own folder.
    const QDir helperDir = QFileInfo(*helper).absoluteDir();
    // Each link keeps the listed name but points at the resolved file, so an entry that is itself
    // a link still leads to the real library. No match is not an error.
    for (const QString& variant : helperDir.entryList({QStringLiteral("libggml-cpu-*.so")}, QDir::Files)) {
        const QString target = QFileInfo(helperDir.filePath(variant)).canonicalFilePath();
        if (!QFile::link(target, dir.file(QStringLiteral("libexec/wortfunk/") + variant))) {
            return std::nullopt;
        }
    }
    return copy;
}

TEST(LlamaServerRealHelper, ItsHelpListsEveryOptionWePass) {
    test::TempDir dir;
    const auto helper = privateHelperCopy(dir);
    ASSERT_TRUE(helper);
    QProcess help;
    help.start(*helper, {QStringLiteral("--help")});
    // Also false when the program could not be started, not just after 30 seconds.
    ASSERT_TRUE(help.waitForFinished(30000));
    ASSERT_EQ(help.exitStatus(), QProcess::NormalExit);
    const QString text = QString::fromUtf8(help.readAllStandardOutput() + help.readAllStandardError());
    // No model is needed, as the configuration only feeds buildArguments and no server is started.
    auto config = LlamaServerProcess::Config::slot3Default(*helper, QStringLiteral("m.gguf"), true, 90);
    for (const QString& argument : LlamaServerProcess::buildArguments(config, 14310)) {
        if (argument.startsWith(QLatin1String("--"))) {
            // The character after the name makes this a whole-word match: "--port" is not
            // satisfied by a mere "--port-range".
            EXPECT_TRUE(text.contains(argument + QLatin1Char(' ')) ||
                        text.contains(argument + QLatin1Char(',')))
                << qPrintable(argument);
        }
    }
}

TEST(LlamaServerRealHelper, ServesOneChatWithItsKeyAndRefusesOneWithout) {
    test::TempDir dir;
    const auto helper = privateHelperCopy(dir);
    ASSERT_TRUE(helper);
    const QString model = dir.file(QStringLiteral("model.gguf"));
    ASSERT_TRUE(fixtures::writeLlamaModel(model.toStdString()));

    LlamaServerProcess::Hooks hooks;
    hooks.recordBootDuration = [](double) {}; // not into this machine's defaults
    LlamaServerProcess process({}, LlamaServerProcess::Timings{}, hooks);
    auto config = LlamaServerProcess::Config::slot3Default(*helper, model, false, 60);
    // Spreads parallel runs over start ports 24000 to 43999; pid 45123 gives 24000 + 5123 = 29123.
    config.portRangeStart = 24000 + static_cast<int>(::getpid() % 20000);
    config.contextSize = 512;
    ASSERT_TRUE(process.start(config)) << "the helper did not become healthy";
    const int port = *process.port();
    // Kept now because the check after stop() needs it.
    const pid_t pid = *process.pid();
    EXPECT_TRUE(LlamaServerProcess::probeHealthOnce(
        LlamaServerProcess::localServerURL(port, QStringLiteral("/health")), std::chrono::seconds(2)));

    const OpenAIChatCompletion::Request request(config.alias,
                                                {{QStringLiteral("system"), QStringLiteral("Glätte.")},
                                                 {QStringLiteral("user"), QStringLiteral("hallo")}},
                                                SmoothingGenerationPolicy{0, 1, 16});
    const QUrl chat = LlamaServerProcess::localServerURL(port, QStringLiteral("/v1/chat/completions"));
    const auto answer = OpenAIChatCompletion::send(request, chat, process.apiKey(), 60);
    EXPECT_TRUE(answer) << qPrintable(answer ? QString() : answer.error().reason());
    // The same request as above with only the key left out, so the refusal can only come from the
    // missing key.
    const auto refused = OpenAIChatCompletion::send(request, chat, std::nullopt, 60);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().reason().startsWith(QStringLiteral("HTTP 401")))
        << qPrintable(refused.error().reason());

    process.stop();
    EXPECT_FALSE(process.isRunning());
    // Signal 0 delivers nothing and only tests whether the pid exists, which it does until the
    // child is reaped. The wait ends after about 5 seconds.
    for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(::kill(pid, 0), 0) << "no process is left";
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // Must exist before the tests run and outlive them.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
