// The transcript API section against a real server and supervisor on a free
// loopback port, and the port-conflict sheet against real listeners; offscreen.
#include "Bootstrap/PageSettingHandles.h"
#include "EgressAPI/EgressAPIServer.h"

#include "EgressAPI/EgressAPISupervisor.h"
#include "EgressAPI/EgressEventHub.h"
#include "EgressAPI/EgressPortProbe.h"
#include "EgressAPI/EgressTestSupport.h"
#include "EgressAPI/EgressTokenStore.h"
#include "Settings/AppSettings.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Settings/EgressAPISectionView.h"
#include "UI/Settings/PortConflictSheetModel.h"
#include "UI/Settings/SettingsClipboard.h"
#include "UI/Settings/SettingsTestSupport.h"
#include "UI/Settings/SettingsTexts.h"
#include "UI/Settings/SettingsWidgets.h"
#include "support/AccessibilityWalk.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <list>

namespace wf {
namespace {

// A port nobody listens on now.
std::uint16_t freePort() {
    // Port 0 lets the system pick a free port. The probe closes when the function returns, which
    // releases the port for the server under test.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// The section over a real server, its supervisor and an in-memory keyring.
struct APIFixture {
    test::SettingsFixture settings;
    std::shared_ptr<test::MemoryKeychain> keychain = std::make_shared<test::MemoryKeychain>();
    std::shared_ptr<EgressTokenStore> tokens = std::make_shared<EgressTokenStore>(keychain);
    std::shared_ptr<EgressEventHub> hub = std::make_shared<EgressEventHub>();
    std::unique_ptr<EgressAPIServer> server = std::make_unique<EgressAPIServer>(hub, tokens);
    // Stays null when the fixture is built without a server; tests that pass false must not use
    // it.
    std::unique_ptr<EgressAPISupervisor> supervisor;
    QWidget window;
    // A child of window, but the destructor deletes it explicitly to control the order.
    EgressAPISectionView* section = nullptr;
    QStringList banners; // what the supervisor reported

    // Without the supervisor nothing here reacts to a changed setting by starting or stopping the
    // server, which suits tests that only look at the section and the stored values.
    explicit APIFixture(bool withServer = true) {
        EgressAPISettings api = settings.settings->egressApi();
        // The port is stored before the supervisor attaches and before the section is built, so
        // both begin with the free one.
        api.port = freePort();
        settings.settings->setEgressApi(api);
        if (withServer) {
            supervisor = std::make_unique<EgressAPISupervisor>(
                *server, tokens, [this](const EgressBanner& b) { banners << b.message; });
            supervisor->attach(std::make_shared<AppSettingsEgressAccess>(*settings.settings));
        }
        auto* model = new EgressAPISectionModel(
            egressAPISectionInputs(*settings.settings, tokens, hub.get(), server.get()));
        section = new EgressAPISectionView(*model, &window);
        model->setParent(section);
        window.resize(760, 900);
        section->resize(760, 900);
        window.show();
        // Many checks use isVisible(), which is true only when the window itself is shown too.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~APIFixture() {
        // The section goes first because its model was given the settings, tokens, hub and server.
        // The supervisor refers to the server, so it goes before the server is stopped. Deleting
        // the section also removes it from window, which therefore does not delete it again.
        delete section;
        supervisor.reset();
        server->stop();
    }
    AppSettings& app() const { return *settings.settings; }
    std::uint16_t port() const { return settings.settings->egressApi().port; }
    QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    // Both markers, "<KDE's>/<CopyQ's>": a token must stay out of either manager's history.
    QByteArray clipboardMarker() const {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        // An empty result makes the comparison with "secret/1" fail cleanly instead of
        // dereferencing null.
        if (data == nullptr) {
            return {};
        }
        return data->data(QString::fromLatin1(SettingsClipboard::concealedFormat)) + '/' +
               data->data(QString::fromLatin1(SettingsClipboard::hiddenFormat));
    }
    void clickConfirmation(const QString& button) const {
        // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
        ASSERT_NE(section->confirmation(), nullptr);
        for (QAbstractButton* candidate : section->confirmation()->buttons()) {
            if (candidate->text() == button) {
                candidate->click();
                // Leaving at once matters, because the click may close the box whose buttons are
                // being walked.
                return;
            }
        }
        FAIL() << "no button " << button.toStdString();
    }
};

// curl on the command the section copied, as a shell would run it.
std::unique_ptr<QProcess> runCopiedCommand(const QString& command, const QString& extra) {
    auto process = std::make_unique<QProcess>();
    QString line = command;
    // The extra options are inserted right after the command's start: with "--max-time 2" it
    // becomes "curl -N -s --max-time 2 ...". -s keeps the progress display quiet, and the rest
    // runs exactly as copied, quoting included.
    line.replace(QStringLiteral("curl -N "), QStringLiteral("curl -N -s ") + extra + QLatin1Char(' '));
    process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
    EXPECT_TRUE(process->waitForStarted());
    return process;
}

TEST(EgressAPISection, EnablingShowsTheSafeCardAndTheCopiedExampleReceivesTheStream) {
    APIFixture f;
    f.section->enabledSwitch()->click();
    ASSERT_TRUE(f.app().egressApi().enabled);
    ASSERT_TRUE(test::spinUntil([&] {
        return f.section->statusHeadline()->text() ==
               QStringLiteral("Sicher — nur auf diesem Rechner erreichbar");
    }));
    // Green once the self-test got its 200.
    ASSERT_TRUE(test::spinUntil(
        [&] { return f.section->selfTestLabel()->text().endsWith(QStringLiteral("HTTP 200")); }));
    // HexArgb puts the alpha value into the name, so the property has to be stored in that same
    // form to match.
    EXPECT_EQ(f.section->statusCard()->property("colorName").toString(),
              toQColor(Palette::green).name(QColor::HexArgb));
    EXPECT_TRUE(f.section->statusDetails()->text().contains(QStringLiteral("Aktive Clients: 0 Clients")));
    EXPECT_EQ(f.section->exampleLabel()->text(),
              EgressSectionTexts::curlExample(f.port(), EgressAuthenticationMode::bearerToken));

    f.section->copyExampleButton()->click();
    // The token is read (here: made) on a worker; the copy follows.
    ASSERT_TRUE(test::spinUntil([&] { return f.clipboardText().contains(QStringLiteral("Bearer ")); }));
    const auto token = f.tokens->current();
    // The result is nested: the outer layer and the optional inside it must both hold a value
    // before **token may be read.
    ASSERT_TRUE(token && *token);
    EXPECT_TRUE(f.clipboardText().contains(QStringLiteral("Bearer ") + **token));
    // The command on the clipboard must work when pasted, so the real token has to stand where a
    // placeholder could be.
    EXPECT_FALSE(f.clipboardText().contains(QStringLiteral("$TOKEN")));
    EXPECT_EQ(f.clipboardMarker(), QByteArray("secret/1"));

    // The stream stays open, so curl's own two-second limit ends it; the output is read only after
    // it has exited.
    auto curl = runCopiedCommand(f.clipboardText(), QStringLiteral("--max-time 2"));
    // Publishing waits until the client is counted, so that curl is connected when the event goes
    // out.
    ASSERT_TRUE(test::spinUntil([&] { return f.hub->activeClientCount() == 1; }));
    ASSERT_TRUE(test::spinUntil([&] {
        // Either a line break or the end of the text must follow, since a bare search for "1
        // Client" would also accept the wrong plural "1 Clients".
        return f.section->statusDetails()->text().contains(QStringLiteral("Aktive Clients: 1 Client\n")) ||
               f.section->statusDetails()->text().endsWith(QStringLiteral("Aktive Clients: 1 Client"));
    }));
    f.hub->publish(test::event(1, QStringLiteral("Hallo aus dem Test")));
    ASSERT_TRUE(test::spinUntil([&] { return curl->state() == QProcess::NotRunning; }));
    const QString received = QString::fromUtf8(curl->readAllStandardOutput());
    EXPECT_TRUE(received.contains(QStringLiteral("data: ")) &&
                received.contains(QStringLiteral("Hallo aus dem Test")))
        << received.toStdString();

    // The self-test loop runs only while the section is on screen.
    EXPECT_TRUE(f.section->probe().isLooping());
    // Hiding the window alone has to stop the loop, and showing it again has to restart it, both
    // without any waiting.
    f.window.hide();
    EXPECT_FALSE(f.section->probe().isLooping());
    f.window.show();
    EXPECT_TRUE(f.section->probe().isLooping());
}

TEST(EgressAPISection, TokenCopyCarriesTheMarkerAndRegeneratingClosesOpenStreams) {
    APIFixture f;
    f.section->enabledSwitch()->click();
    ASSERT_TRUE(
        test::spinUntil([&] { return f.server->state().kind == EgressAPIServerState::Kind::running; }));
    f.section->copyTokenButton()->click();
    ASSERT_TRUE(test::spinUntil([&] { return f.section->copyConfirmation()->isVisible(); }));
    const auto token = f.tokens->current();
    ASSERT_TRUE(token && *token);
    EXPECT_EQ(f.clipboardText(), **token);
    EXPECT_EQ(f.clipboardMarker(), QByteArray("secret/1"));
    EXPECT_TRUE(f.section->copyConfirmation()->isVisible());
    EXPECT_FALSE(f.section->tokenLabel()->isVisible()); // copied, still hidden

    f.section->copyExampleButton()->click();
    ASSERT_TRUE(test::spinUntil([&] { return f.clipboardText().contains(QStringLiteral("Bearer ")); }));
    // The limit of 30 seconds is longer than the 15 seconds waited below. If curl ends within that
    // wait, the server closed the stream and not curl's own timeout.
    auto curl = runCopiedCommand(f.clipboardText(), QStringLiteral("--max-time 30"));
    ASSERT_TRUE(test::spinUntil([&] { return f.hub->activeClientCount() == 1; }));
    // Recording starts only after the section was enabled, so the list holds just the writes
    // caused by regenerating: first false, then true.
    std::vector<bool> enabledWrites;
    QObject::connect(&f.app(), &AppSettings::egressApiChanged, f.section,
                     [&] { enabledWrites.push_back(f.app().egressApi().enabled); });
    f.section->regenerateButton()->click();
    ASSERT_TRUE(
        test::spinUntil([&] { return curl->state() == QProcess::NotRunning; }, std::chrono::seconds(15)));
    const auto renewed = f.tokens->current();
    ASSERT_TRUE(renewed && *renewed);
    EXPECT_NE(**renewed, **token);
    // The label was hidden after mere copying, but regenerating fills it with the new token.
    EXPECT_TRUE(test::spinUntil([&] { return f.section->tokenLabel()->text() == **renewed; }));
    // Off, and one turn later on again: the supervisor restarts the server on
    // the same port, which the stop has freed.
    ASSERT_TRUE(test::spinUntil([&] { return enabledWrites.size() >= 2; }));
    EXPECT_EQ(enabledWrites.at(0), false);
    EXPECT_EQ(enabledWrites.at(1), true);
    // Once the supervisor is idle the restart is over, so the count checked next would reveal a
    // surplus third write.
    ASSERT_TRUE(test::spinUntil([&] { return f.supervisor->isIdle(); }));
    EXPECT_EQ(enabledWrites.size(), 2U);
    EXPECT_TRUE(f.app().egressApi().enabled);
    EXPECT_EQ(f.server->state(), EgressAPIServerState::running(f.port(), EgressAccessMode::loopback, true));
    // An empty list means the supervisor reported nothing during the restart, such as a port still
    // in use.
    EXPECT_TRUE(f.banners.isEmpty()) << f.banners.join(u'\n').toStdString();
}

TEST(EgressAPISection, LocalNetworkChoicesAskFirst) {
    APIFixture f(false);
    // The local network: asks; "Abbrechen" keeps loopback.
    f.section->accessRow(EgressAccessMode::lanPlaintext)->click();
    f.clickConfirmation(QStringLiteral("Abbrechen"));
    EXPECT_EQ(f.app().egressApi().accessMode, EgressAccessMode::loopback);
    EXPECT_TRUE(f.section->accessRow(EgressAccessMode::loopback)->isSelected());
    // This click must change nothing and open no question.
    f.section->accessRow(EgressAccessMode::tailnet)->click(); // cannot be chosen
    EXPECT_EQ(f.section->confirmation(), nullptr);

    // "Ohne Token" on loopback: at once.
    f.section->authRow(EgressAuthenticationMode::none)->click();
    EXPECT_EQ(f.section->confirmation(), nullptr);
    EXPECT_EQ(f.app().egressApi().authMode, EgressAuthenticationMode::none);
    // On loopback the choice without a token carries no badge; the same row shows one after the
    // switch to the local network below.
    EXPECT_TRUE(f.section->authRow(EgressAuthenticationMode::none)->badgeLabel()->isHidden());
    // Returns to the token, so that the switch to the local network starts from it and the later
    // choice without one is a real change.
    f.section->authRow(EgressAuthenticationMode::bearerToken)->click();

    f.section->accessRow(EgressAccessMode::lanPlaintext)->click();
    f.clickConfirmation(QStringLiteral("Aktivieren"));
    EXPECT_EQ(f.app().egressApi().accessMode, EgressAccessMode::lanPlaintext);
    EXPECT_FALSE(f.section->authRow(EgressAuthenticationMode::none)->badgeLabel()->isHidden());

    // On the LAN it asks; the dialog says what the server really does.
    f.section->authRow(EgressAuthenticationMode::none)->click();
    ASSERT_NE(f.section->confirmation(), nullptr);
    EXPECT_TRUE(f.section->confirmation()->text().contains(QStringLiteral("weiter das Token")));
    f.clickConfirmation(QStringLiteral("Abbrechen"));
    // Cancelling must leave the stored mode as it was; only the confirming button in the next
    // round changes it.
    EXPECT_EQ(f.app().egressApi().authMode, EgressAuthenticationMode::bearerToken);
    f.section->authRow(EgressAuthenticationMode::none)->click();
    f.clickConfirmation(QStringLiteral("Trotzdem unverschlüsselt freigeben"));
    EXPECT_EQ(f.app().egressApi().authMode, EgressAuthenticationMode::none);

    // Back to loopback: at once, no question.
    f.section->accessRow(EgressAccessMode::loopback)->click();
    EXPECT_EQ(f.app().egressApi().accessMode, EgressAccessMode::loopback);
}

TEST(EgressAPISection, PortTextOutOfRangeIsNotCommitted) {
    APIFixture f(false);
    const std::uint16_t before = f.port();
    QLineEdit* edit = f.section->portField()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // One value is too low, one exceeds the 16-bit limit of 65535 and one is not a number. They
    // are typed as real key presses, so the field's own checking takes part.
    for (const char* typed : {"80", "70000", "12a"}) {
        f.section->portField()->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(typed));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(f.port(), before) << typed;
    }
    f.section->portField()->setFocus();
    edit->selectAll();
    // The counterpart to the loop above: a valid port entered through the same keys is committed,
    // and the example follows it.
    QTest::keyClicks(edit, QStringLiteral("9100"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(f.port(), 9100);
    EXPECT_EQ(f.section->exampleLabel()->text(),
              EgressSectionTexts::curlExample(9100, EgressAuthenticationMode::bearerToken));
    // Stepping up from the highest port must stay there; in 16 bits 65535 + 1 would wrap round to
    // 0.
    f.section->portField()->setValue(65535);
    f.section->portField()->stepBy(1);
    EXPECT_EQ(f.port(), 65535);
}

TEST(EgressAPISection, AKeyringThatCannotBeAskedCopiesNothingAndShowsTheError) {
    APIFixture f(false);
    // The failure is switched on before anything asks for a token, so no earlier value can be at
    // hand.
    f.keychain->setFailing(true);
    f.section->enabledSwitch()->setChecked(true);
    // A known text on the clipboard makes an unwanted copy visible, even if it were an empty one.
    QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
    f.section->copyTokenButton()->click();
    ASSERT_TRUE(test::spinUntil([&] { return f.section->lastErrorLabel()->isVisible(); }));
    EXPECT_EQ(f.clipboardText(), QStringLiteral("vorher")); // nothing copied
    f.section->regenerateButton()->click();
    EXPECT_TRUE(test::spinUntil([&] {
        return f.section->lastErrorLabel()->text().startsWith(
            QStringLiteral("Token konnte nicht erzeugt werden: "));
    }));
}

TEST(EgressAPISection, PassesTheTabAndNameCheck) {
    APIFixture f(false);
    f.section->enabledSwitch()->setChecked(true);
    // The problems are joined into one string, so a failure prints the full list.
    EXPECT_EQ(test::tabAndNameProblems(&f.window).join(QLatin1Char('\n')).toStdString(), "");
}

// ---- the port-conflict sheet ----

// Listeners on `count` consecutive ports starting at a free one.
std::list<QTcpServer> listenOn(int count, std::uint16_t& first) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        // bounded() excludes its limit, so the run starts between 20000 and 49999 and even sixteen
        // ports stay far below 65535.
        first = static_cast<std::uint16_t>(20000 + QRandomGenerator::global()->bounded(30000));
        // A list suits QTcpServer, which can be neither copied nor moved, as its nodes stay in
        // place when the list is returned. If an attempt fails, the list is destroyed and the
        // ports it had taken are released.
        std::list<QTcpServer> servers;
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            ok = servers.emplace_back().listen(QHostAddress::LocalHost, static_cast<quint16>(first + i));
        }
        // The port after the run must have no listener either. With count 1 and first 30000, port
        // 30001 is free, so a test can expect exactly that as the proposal.
        if (ok && !EgressPortProbe::connectSucceeds(static_cast<std::uint16_t>(first + count), 0.2)) {
            return servers;
        }
    }
    // This marks the test as failed without ending it; the caller goes on with an empty list.
    ADD_FAILURE() << "no free run of ports";
    return {};
}

TEST(PortConflictSheet, ShowsTheListenerAndProposesTheNextFreePort) {
    std::uint16_t port = 0;
    // The variable keeps the listeners alive, since their ports are released when the list is
    // destroyed.
    auto listeners = listenOn(1, port);
    std::optional<std::uint16_t> chosen;
    PortConflictSheet sheet(new PortConflictSheetModel(port, [&](std::uint16_t p) { chosen = p; }));
    sheet.show();
    EXPECT_TRUE(sheet.isLoading());
    ASSERT_TRUE(test::spinUntil([&] { return !sheet.isLoading(); }));
    // The listener belongs to this test process, so the output must show its own process id.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    EXPECT_TRUE(sheet.lsofOutput().contains(QStringLiteral(":%1 (LISTEN)").arg(port)))
        << sheet.lsofOutput().toStdString();
    // The spaces on both sides keep the id from matching inside a longer number.
    EXPECT_TRUE(sheet.lsofOutput().contains(QLatin1Char(' ') + pid + QLatin1Char(' ')));
    EXPECT_EQ(sheet.outputView()->toPlainText(), sheet.lsofOutput());
    EXPECT_EQ(test::tabAndNameProblems(&sheet).join(QLatin1Char('\n')).toStdString(), "");

    sheet.proposeButton()->click();
    ASSERT_TRUE(test::spinUntil([&] { return chosen.has_value(); }));
    // The search moves past the occupied port to the next one, which listenOn() found without a
    // listener.
    EXPECT_EQ(*chosen, port + 1);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(PortConflictSheet, SixteenTakenPortsGiveTheMessageAndKeepThePort) {
    std::uint16_t port = 0;
    // The taken ports are port to port + 15, while port + 16 was found free. That no port is
    // proposed shows that the search ends before reaching it.
    auto listeners = listenOn(16, port);
    bool called = false;
    PortConflictSheet sheet(new PortConflictSheetModel(port, [&](std::uint16_t) { called = true; }));
    sheet.show();
    // The spy is attached before the click, so the signal cannot be missed however quickly the
    // search ends.
    QSignalSpy searched(&sheet, &PortConflictSheet::searchFinished);
    sheet.proposeButton()->click();
    ASSERT_TRUE(test::spinUntil([&] { return searched.count() == 1; }));
    EXPECT_FALSE(called);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.suggestionLabel()->text(), PortConflictTexts::noFreePort(port));

    // A new check clears the message; a free port shows the no-listener text.
    listeners.clear();
    sheet.recheckButton()->click();
    // The old message must vanish as soon as the check begins, not when it ends.
    EXPECT_TRUE(sheet.suggestionLabel()->isHidden());
    ASSERT_TRUE(test::spinUntil([&] { return !sheet.isLoading(); }));
    EXPECT_TRUE(sheet.lsofOutput().isEmpty());
    EXPECT_TRUE(sheet.noListenerLabel()->isVisible());
    QTest::keyClick(&sheet, Qt::Key_Return); // Return closes
    EXPECT_FALSE(sheet.isVisible());
}

TEST(EgressAPISection, TheStethoscopeOpensTheSheetForTheConfiguredPort) {
    // No supervisor is needed here: the sheet has to open whether or not a server is listening on
    // the port.
    APIFixture f(false);
    f.section->diagnoseButton()->click();
    ASSERT_NE(f.section->portSheet(), nullptr);
    EXPECT_TRUE(f.section->portSheet()->isVisible());
    ASSERT_TRUE(test::spinUntil([&] { return !f.section->portSheet()->isLoading(); }));
    f.section->portSheet()->closeButton()->click();
    // The section drops its pointer to the sheet some time after the close, so this is polled and
    // not checked at once.
    EXPECT_TRUE(test::spinUntil([&] { return f.section->portSheet() == nullptr; }));
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    // The clipboard, widgets and event loop used here all need this object, so it has to exist
    // before the first test and outlive the last.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
