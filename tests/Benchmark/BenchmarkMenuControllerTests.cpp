/*
 * Follows the benchmark menu action from its file dialogs to the closing message, with fakes for
 * the dialogs, the file manager and the smoother. A run asks for the input and the output file,
 * announces the start, builds a smoother from the current Layer-3 settings, measures, and reports
 * completion or failure. The fake prompter logs these steps in one list, so the tests check their
 * order along with their wording. Because a run may end after the starting call has returned,
 * runToEnd() turns the event loop until the controller signals the end.
 */
#include "Benchmark/BenchmarkMenuController.h"

#include "Platform/FileManagerReveal.h"
#include "Settings/AppSettings.h"
#include "Storage/JSONFileUserDefaults.h"
#include "support/SpinUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace wf {
namespace {

struct FakePrompter final : BenchmarkPrompter {
    // Empty input or output plays a cancelled dialog, so a fresh prompter already cancels the
    // first one.
    std::optional<QString> input;
    std::optional<QString> output;
    // The answer to the completion message: true asks for the result to be shown in the file
    // manager.
    bool wantsReveal = false;
    QStringList seen; // "kind: title | text"
    QString proposedName;

    std::optional<QString> promptOpenInput(const QString& title, const QString&) override {
        seen << QStringLiteral("open: ") + title;
        return input;
    }
    std::optional<QString> promptSaveOutput(const QString& title, const QString&,
                                            const QString& name) override {
        seen << QStringLiteral("save: ") + title;
        proposedName = name;
        return output;
    }
    void announce(const QString& title, const QString& text) override {
        seen << QStringLiteral("announce: ") + title + QStringLiteral(" | ") + text;
    }
    bool showCompletion(const QString& title, const QString& text, const QString& reveal) override {
        seen << QStringLiteral("done: ") + title + QStringLiteral(" | ") + text + QStringLiteral(" | ") +
                    reveal;
        return wantsReveal;
    }
    void showFailure(const QString& title, const QString& text) override {
        seen << QStringLiteral("failed: ") + title + QStringLiteral(" | ") + text;
    }
};

struct FakeReveal final : FileManagerRevealing {
    QStringList paths;
    void reveal(const QString& path) override { paths << path; }
};

class BenchmarkMenuControllerTest : public ::testing::Test {
protected:
    // Every store gets its own file in the temporary folder, so the tests neither read nor change
    // the settings of the user who runs them.
    BenchmarkMenuControllerTest()
        : defaults_(dir_.filePath(QStringLiteral("defaults.json")))
        , settings_(AppSettings::loadOrSeed(
              defaults_,
              std::make_unique<HotkeyConfigStore>(dir_.filePath(QStringLiteral("hotkey.json")), defaults_),
              std::make_unique<STTBackendStore>(dir_.filePath(QStringLiteral("stt.json"))),
              std::make_unique<SmoothingRemoteStore>(dir_.filePath(QStringLiteral("remote.json"))))) {
        // QCoreApplication keeps referring to argc and argv for as long as it lives, so they are
        // static and not locals of the constructor.
        static int argc = 1;
        static char name[] = "benchmark_tests";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process. The first test creates it and the later
        // ones reuse it, so it is not deleted with the fixture.
        if (!QCoreApplication::instance()) {
            new QCoreApplication(argc, argv);
        }
    }

    // A smoother that changes every clip except the one named "unverändert".
    BenchmarkMenuController::SmoothFactory smoothing() {
        // The outer function receives the settings and returns the smoother for the clips.
        // Recording the choice here shows how often a smoother was built and for which backend.
        return [this](const Layer3Settings& layer3) -> BenchmarkHarness::Smooth {
            choices_ << layer3.smoothingBackendChoice;
            return [](const QString& raw, const QString&, const Layer2Signals&) {
                if (raw == QStringLiteral("unverändert")) {
                    // Unchanged text and no backend: the harness counts this clip as one without a
                    // Layer-3 pass.
                    return LLMSmootherResult::layer2(raw, QStringLiteral("timeout"), QString());
                }
                LLMSmootherResult result =
                    LLMSmootherResult::layer2(raw + QLatin1Char('.'), std::nullopt, QString());
                // Layer2 results carry no backend by themselves; setting one makes the clip count
                // as having passed Layer 3.
                result.usedBackend = SmoothingBackendKind::remote(QStringLiteral("fake"));
                return result;
            };
        };
    }

    QString writeClips(const QByteArray& json) {
        const QString path = dir_.filePath(QStringLiteral("clips.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
        return path;
    }

    void runToEnd(BenchmarkMenuController& controller) {
        bool ended = false;
        QObject::connect(&controller, &BenchmarkMenuController::runEnded, [&ended] { ended = true; });
        controller.runLayer3Benchmark();
        ASSERT_TRUE(test::spinUntil([&ended] { return ended; }));
    }

    // Members are initialised in the order of declaration: the folder must exist before the paths
    // inside it are built, and defaults_ before settings_, which is loaded from it.
    QTemporaryDir dir_;
    JSONFileUserDefaults defaults_;
    std::unique_ptr<AppSettings> settings_;
    QList<SmoothingBackendChoice> choices_;
    FakePrompter prompter_;
    FakeReveal reveal_;
};

TEST(BenchmarkMenuTexts, ModelTagsAndProposedFileNames) {
    // These tags go into the result's "model" field and into the proposed file name, so a changed
    // tag would part new results from earlier ones.
    const std::pair<SmoothingBackendChoice, const char*> tags[] = {
        {SmoothingBackendChoice::automatic, "app-auto-A"},
        {SmoothingBackendChoice::llamaCppDefault, "app-qwen3-4b-A"},
        {SmoothingBackendChoice::appleFM, "app-apple-fm-A"},
        {SmoothingBackendChoice::llamaCppHighQuality, "app-gemma-4-26b-a4b-A"},
        {SmoothingBackendChoice::remote, "app-remote-A"},
        {SmoothingBackendChoice::off, "app-off-A"},
    };
    for (const auto& [choice, tag] : tags) {
        EXPECT_EQ(BenchmarkMenuController::modelTag(choice), QString::fromLatin1(tag));
    }
    // Single-digit month, day, hour and minute show the padding: 4 March, 9:05 becomes
    // 2026-03-04-0905.
    const QDateTime at(QDate(2026, 3, 4), QTime(9, 5));
    EXPECT_EQ(BenchmarkMenuController::defaultOutputFileName(SmoothingBackendChoice::off, at),
              QStringLiteral("glaettung-app-off-A-r1-2026-03-04-0905.json"));
    EXPECT_EQ(BenchmarkMenuController::defaultOutputFileName(SmoothingBackendChoice::automatic, at),
              QStringLiteral("glaettung-app-auto-A-r1-2026-03-04-0905.json"));
}

TEST_F(BenchmarkMenuControllerTest, ACancelledDialogEndsSilently) {
    // No input is set yet, so the first call stops at the open dialog. The second gets past it and
    // stops at the save dialog, as the output is still empty.
    BenchmarkMenuController controller(*settings_, smoothing(), prompter_, &reveal_,
                                       BenchmarkHarness(1, QString()));
    controller.runLayer3Benchmark();
    prompter_.input = writeClips("[]");
    controller.runLayer3Benchmark();
    // Gives queued work a chance to run, so that a benchmark started in spite of the cancelling
    // would show up below.
    QCoreApplication::processEvents();
    EXPECT_EQ(prompter_.seen, (QStringList{QStringLiteral("open: Layer-3-Benchmark — Input-Clips"),
                                           QStringLiteral("open: Layer-3-Benchmark — Input-Clips"),
                                           QStringLiteral("save: Benchmark-Ergebnis speichern")}));
    // No smoother was built, so a cancelled dialog costs no model start.
    EXPECT_TRUE(choices_.isEmpty());
}

TEST_F(BenchmarkMenuControllerTest, ACompletedRunReportsClipsAndFailuresAndRevealsOnRequest) {
    auto layer3 = settings_->layer3();
    layer3.smoothingBackendChoice = SmoothingBackendChoice::remote;
    settings_->setLayer3(layer3);
    // Three clips, of which "unverändert" comes back as it was: hence "3 Clips verarbeitet, 1 ohne
    // Layer-3-Durchlauf" below.
    prompter_.input = writeClips(
        R"([{"clip":"eins","input":"a"},{"clip":"zwei","input":"unverändert"},{"clip":"drei","input":"b"}])");
    prompter_.output = dir_.filePath(QStringLiteral("ergebnis.json"));
    BenchmarkMenuController controller(*settings_, smoothing(), prompter_, &reveal_,
                                       BenchmarkHarness(2, QString()));
    // A fixed time makes the proposed file name predictable: 23:01 becomes 2301.
    controller.now = [] { return QDateTime(QDate(2026, 12, 13), QTime(23, 1)); };

    // The same controller runs twice, so this also checks that it can start again after a run and
    // write over its earlier result.
    for (const bool reveal : {false, true}) {
        prompter_.seen.clear();
        prompter_.wantsReveal = reveal;
        runToEnd(controller);
        EXPECT_EQ(prompter_.proposedName, QStringLiteral("glaettung-app-remote-A-r1-2026-12-13-2301.json"));
        // Open, save, announce, done. The check has to stop the test on a wrong count, because the
        // entries are then read by index.
        ASSERT_EQ(prompter_.seen.size(), 4) << prompter_.seen.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(prompter_.seen[2],
                  QStringLiteral(
                      "announce: Benchmark gestartet | Wortfunk läuft die Clip-Pipeline aus der gewählten "
                      "JSON durch den aktiven Layer-3-Pfad (app-remote-A). Das kann ein paar Minuten "
                      "dauern."));
        EXPECT_EQ(prompter_.seen[3],
                  QStringLiteral("done: Benchmark abgeschlossen | 3 Clips verarbeitet, 1 ohne "
                                 "Layer-3-Durchlauf.\nErgebnis: ergebnis.json | Im Dateimanager "
                                 "zeigen"));
    }
    // One path after two runs: the file manager opens only when the completion message was
    // answered with yes.
    EXPECT_EQ(reveal_.paths, QStringList{dir_.filePath(QStringLiteral("ergebnis.json"))});
    // One entry per run and not per clip: the three clips of a run share one smoother.
    EXPECT_EQ(choices_, (QList<SmoothingBackendChoice>{SmoothingBackendChoice::remote,
                                                       SmoothingBackendChoice::remote}));
}

TEST_F(BenchmarkMenuControllerTest, AMalformedInputEndsInTheFailureMessageWithoutAResult) {
    // The entry lacks "input". The controller does not look into the file before the start, so
    // both dialogs and the announcement still come, and the failure is the fourth message.
    prompter_.input = writeClips(R"([{"clip":"eins"}])");
    prompter_.output = dir_.filePath(QStringLiteral("ergebnis.json"));
    BenchmarkMenuController controller(*settings_, smoothing(), prompter_, &reveal_,
                                       BenchmarkHarness(2, QString()));
    runToEnd(controller);
    ASSERT_EQ(prompter_.seen.size(), 4);
    EXPECT_TRUE(prompter_.seen[3].startsWith(QStringLiteral("failed: Benchmark fehlgeschlagen | ")));
    EXPECT_FALSE(QFile::exists(*prompter_.output));
    EXPECT_TRUE(reveal_.paths.isEmpty());
}

} // namespace
} // namespace wf
