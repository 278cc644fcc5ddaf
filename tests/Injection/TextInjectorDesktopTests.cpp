// Runs under scripts/with-desktop: a virtual X display with a window manager,
// a focused receiving window, and the real XTest paste shortcut.
#include "Injection/TextInjector.h"
#include "support/EventLog.h"
#include "support/LogCapture.h"
#include "support/SpinUntil.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTextStream>
#include <gtest/gtest.h>

#include <chrono>

using namespace wf;
using wf::test::spinUntil;
using namespace std::chrono_literals;

namespace {

bool logged(const test::LogCapture& log, const QString& text) {
    for (const auto& line : log.lines()) {
        if (line.message.contains(text)) {
            return true;
        }
    }
    return false;
}

class TextInjectorDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        field.setWindowTitle(QStringLiteral("Empfänger"));
        field.resize(400, 40);
        field.show();
        field.activateWindow();
        ASSERT_TRUE(spinUntil([&] { return field.isActiveWindow() && field.hasFocus(); }))
            << "the receiving window never got the focus";
        keystroke = makeXTestPasteKeystroke();
        ASSERT_TRUE(keystroke) << "XTest is missing on the virtual display";
        injector = std::make_unique<TextInjector>(QApplication::clipboard(), keystroke);
    }

    void injectAndWait(const QString& text, int restoreWaitMs, TextInjecting::PastedCallback onPasted = {}) {
        bool done = false;
        injector->inject(text, restoreWaitMs, false, QStringLiteral("wortfunk-test"), std::move(onPasted),
                         [&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }

    test::ScopedXdgHome home;
    QLineEdit field;
    std::shared_ptr<PasteKeystroke> keystroke;
    std::unique_ptr<TextInjector> injector;
};

TEST_F(TextInjectorDesktopTest, PastesIntoFocusedFieldAndRestoresClipboard) {
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    test::LogCapture log;
    test::EventLog events;
    bool concealedWhilePasting = false;
    injectAndWait(QStringLiteral("Hallo Welt "), 250, [&](auto) {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        concealedWhilePasting = data != nullptr && data->text() == QStringLiteral("Hallo Welt ") &&
                                data->data(QString::fromLatin1(TextInjector::concealedType)) == "secret";
    });
    ASSERT_TRUE(spinUntil([&] { return field.text() == QStringLiteral("Hallo Welt "); }))
        << "the field holds '" << field.text().toStdString() << "'";
    EXPECT_TRUE(concealedWhilePasting);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
    EXPECT_TRUE(logged(log, QStringLiteral("inject end, restored")));
    const auto begin = events.withEvent(QStringLiteral("inject.begin"));
    ASSERT_EQ(begin.size(), 1u);
    const auto meta = begin[0].value(QStringLiteral("meta")).toObject();
    EXPECT_EQ(meta.value(QStringLiteral("len")).toString(), QStringLiteral("11"));
    EXPECT_EQ(meta.value(QStringLiteral("tap")).toString(), QStringLiteral("session"));
    EXPECT_EQ(meta.value(QStringLiteral("snapshot")).toString(), QStringLiteral("text"));
    const auto end = events.withEvent(QStringLiteral("inject.end"));
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("restore")).toString(),
              QStringLiteral("done"));
}

TEST_F(TextInjectorDesktopTest, ForeignWriterDuringRestoreWaitKeepsItsContent) {
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    test::LogCapture log;
    test::EventLog events;
    QProcess writer;
    writer.setProcessChannelMode(QProcess::SeparateChannels);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WF_CLIPBOARD_WRITER"), QStringLiteral("von anderswo"));
    writer.setProcessEnvironment(env);
    injectAndWait(QStringLiteral("Hallo Welt "), 400, [&](auto) {
        // Another program takes the clipboard while the injector waits.
        writer.start(QApplication::applicationFilePath(), {});
        ASSERT_TRUE(writer.waitForReadyRead(10000)) << "the writer did not come up";
        ASSERT_TRUE(spinUntil([] { return !QApplication::clipboard()->ownsClipboard(); }));
    });
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("von anderswo"));
    EXPECT_TRUE(logged(log, QStringLiteral("restore skipped: foreign writer")));
    const auto end = events.withEvent(QStringLiteral("inject.end"));
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].value(QStringLiteral("meta")).toObject().value(QStringLiteral("restore")).toString(),
              QStringLiteral("skipped-foreign-writer"));
    writer.kill();
    writer.waitForFinished(5000);
}

// Must stay the last test: the shutdown flag is process-wide and final.
TEST_F(TextInjectorDesktopTest, ShutdownStopsPendingPaste) {
    QApplication::clipboard()->setText(QStringLiteral("vorher"));
    field.clear();
    test::LogCapture log;
    bool done = false;
    bool pasted = false;
    injector->inject(QStringLiteral("nie"), 250, false, std::nullopt, [&](auto) { pasted = true; }, [&] { done = true; });
    // The paste has started: our text is on the clipboard, the key press is pending.
    ASSERT_TRUE(spinUntil([] { return QApplication::clipboard()->text() == QStringLiteral("nie"); }));
    TextInjector::beginShutdown();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_FALSE(pasted);
    EXPECT_TRUE(logged(log, QStringLiteral("inject aborted before paste: shutdown")));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));

    done = false;
    injector->inject(QStringLiteral("später"), 250, false, std::nullopt, {}, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(logged(log, QStringLiteral("inject skipped: shutdown in progress")));
    QApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(field.text(), QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("WF_CLIPBOARD_WRITER")) {
        // The other program of the foreign-writer test: owns the clipboard until killed.
        QApplication app(argc, argv);
        QApplication::clipboard()->setText(qEnvironmentVariable("WF_CLIPBOARD_WRITER"));
        QApplication::processEvents();
        QTextStream(stdout) << "ready" << Qt::endl;
        return QApplication::exec();
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
