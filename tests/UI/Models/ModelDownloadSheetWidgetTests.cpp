/*
 * Drives a real ModelDownloadSheet through the states a download can report and checks what it
 * shows, which buttons it offers and what it passes on. A test builds a SheetFixture, whose
 * constructor shows the sheet. States go in through report(), which hands them to the fake
 * coordinator and runs pending events; labels, footer titles and counters are read afterwards.
 * Clicks travel the other way and turn up as counts on the coordinator or as entries in the
 * fixture's events.
 */
#include "UI/Models/ModelDownloadSheet.h"

#include "Settings/RemoteAPIBackendController.h"

#include "UI/Components/GermanFormat.h"
#include "UI/Models/FakeDownloadCoordinator.h"
#include "UI/Models/SheetTestSupport.h"
#include "support/AccessibilityWalk.h"
#include "support/SpinUntil.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace wf {
namespace {

using test::buttonTitles;
using test::FakeCoordinatorFactory;
using test::saveGrab;
using test::shownTexts;

// An empty `eta` means that there is no estimate, which differs from 0 seconds: the sheet then
// shows no ETA text for the file. Nothing is calculated here, so the caller keeps the numbers
// consistent, as in 5 of 10 bytes at 1 byte per second with 5 seconds left.
ModelDownloadProgress progress(const QString& label, std::int64_t done, std::int64_t total, double rate,
                               std::optional<double> eta) {
    ModelDownloadProgress p;
    p.fileLabel = label;
    p.bytesDownloaded = done;
    p.totalBytes = total;
    p.bytesPerSecond = rate;
    p.etaSeconds = eta;
    return p;
}

// A shown sheet over fake coordinators; blocking calls run inline.
struct SheetFixture {
    explicit SheetFixture(LocalSTTEngine engine = LocalSTTEngine::whisperLargeV3)
        : sheet(
              engine, true, factory.function(), [this](LocalSTTEngine) { ++swaps; },
              [this] {
                  events << QStringLiteral("dismiss");
                  ++dismissals;
              },
              [this] { events << QStringLiteral("pickOtherEngine"); }, nullptr,
              [](std::function<void()> task) { task(); }) {
        sheet.show();
        // The tests send keys and check visibility, so the window has to be on screen first. The
        // fatal ASSERT_ form cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    }
    test::FakeDownloadCoordinator& coordinator() { return factory.last(); }
    void report(const ModelDownloadState& state) {
        coordinator().report(state);
        // The second pass handles what the first one may have queued.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Searches the current footer and returns null for a title it does not offer. A new state
    // builds the footer anew, so look a button up again after report() instead of keeping the
    // pointer.
    QPushButton* button(const QString& title) const {
        for (QPushButton* each : sheet.footerButtons()) {
            if (each->text() == title) {
                return each;
            }
        }
        return nullptr;
    }

    // The order counts: members are built from top to bottom, so the factory, counters and events
    // exist before the sheet uses them, and the sheet, destroyed first, cannot call back into dead
    // members.
    FakeCoordinatorFactory factory;
    int swaps = 0;
    int dismissals = 0;
    QStringList events;
    ModelDownloadSheet sheet;
};

// One sheet goes through connecting, downloading, paused, resumed and verifying, and the steps
// build on each other: the first file's ETA has to survive the report about the second file.
TEST(ModelDownloadSheet, ConnectsFirstWithPauseDisabledThenListsTheFiles) {
    SheetFixture f;
    EXPECT_GE(f.sheet.minimumWidth(), 520);
    EXPECT_GE(f.sheet.minimumHeight(), 340);
    EXPECT_EQ(f.coordinator().starts, 1) << "showing the sheet starts the download";
    EXPECT_TRUE(shownTexts(f.sheet).contains(QStringLiteral("Verbindung wird aufgebaut …")));
    EXPECT_TRUE(shownTexts(f.sheet).contains(QStringLiteral("Quelle: huggingface.co/ggerganov/whisper.cpp")));
    EXPECT_EQ(buttonTitles(f.sheet.footerButtons()), (QStringList{"Pausieren", "Abbrechen"}));
    ASSERT_NE(f.button(QStringLiteral("Pausieren")), nullptr);
    EXPECT_FALSE(f.button(QStringLiteral("Pausieren"))->isEnabled());
    saveGrab(f.sheet, QStringLiteral("sheet-connecting"));

    // The figures fit together: 1.9 billion bytes are left, which at 24.5 million per second takes
    // about 77.6 seconds. The sheet rounds to 78 and shows 01:18; cutting off the fraction would
    // give 01:17.
    f.report(ModelDownloadState::downloading(
        progress(QStringLiteral("ggml-large-v3.bin"), 1'200'000'000, 3'100'000'000, 24'500'000, 77.6)));
    // A total of 0 leaves no percentage to work out, so the bar has to stay at 0 instead of
    // dividing by it.
    f.report(ModelDownloadState::downloading(progress(QStringLiteral("encoder.zip"), 0, 0, 0, std::nullopt)));
    const QStringList texts = shownTexts(f.sheet);
    EXPECT_FALSE(texts.contains(QStringLiteral("Verbindung wird aufgebaut …")));
    EXPECT_TRUE(texts.contains(QStringLiteral("ETA 01:18")));
    EXPECT_TRUE(texts.contains(QStringLiteral("—"))) << "the second file has no rate yet";
    EXPECT_EQ(texts.filter(QStringLiteral("ETA ")).size(), 1) << "no remaining time without an estimate";
    const auto bars = f.sheet.findChildren<QProgressBar*>();
    ASSERT_FALSE(bars.isEmpty());
    EXPECT_EQ(bars.back()->value(), 0) << "a file of 0 bytes shows an empty bar";
    EXPECT_TRUE(f.button(QStringLiteral("Pausieren"))->isEnabled());
    EXPECT_TRUE(test::tabAndNameProblems(&f.sheet).isEmpty())
        << test::tabAndNameProblems(&f.sheet).join('\n').toStdString();
    saveGrab(f.sheet, QStringLiteral("sheet-downloading"));

    f.button(QStringLiteral("Pausieren"))->click();
    EXPECT_EQ(f.coordinator().pauses, 1);
    f.report(ModelDownloadState::paused(1'200'000'000, QStringLiteral("ggml-large-v3.bin")));
    EXPECT_EQ(buttonTitles(f.sheet.footerButtons()), (QStringList{"Fortsetzen", "Abbrechen"}));
    // The size comes from the formatter with the German locale, so the test does not fix how a
    // size is written.
    EXPECT_TRUE(shownTexts(f.sheet).contains(
        QString::fromUtf8("ggml-large-v3.bin · ") +
        ByteSizeFormat::modelSize(1'200'000'000, GermanFormat::locale()) + QStringLiteral(" geladen")));
    saveGrab(f.sheet, QStringLiteral("sheet-paused"));
    f.button(QStringLiteral("Fortsetzen"))->click();
    EXPECT_EQ(f.coordinator().resumes, 1);

    f.report(ModelDownloadState::verifying(QStringLiteral("ggml-large-v3.bin")));
    EXPECT_TRUE(shownTexts(f.sheet).contains(QStringLiteral("Verifiziere Integrität …")));
    EXPECT_EQ(buttonTitles(f.sheet.footerButtons()), (QStringList{"Pausieren", "Abbrechen"}));
    saveGrab(f.sheet, QStringLiteral("sheet-verifying"));
}

TEST(ModelDownloadSheet, ParakeetNeverOffersPause) {
    SheetFixture f(LocalSTTEngine::parakeetTdtV3);
    EXPECT_EQ(buttonTitles(f.sheet.footerButtons()), QStringList{"Abbrechen"});
    f.report(ModelDownloadState::downloading(progress(QStringLiteral("parakeet-tdt-0.6b-v3"), 5, 10, 1, 5)));
    f.report(ModelDownloadState::verifying(QStringLiteral("Parakeet-Bundle")));
    EXPECT_EQ(buttonTitles(f.sheet.footerButtons()), QStringList{"Abbrechen"});
}

TEST(ModelDownloadSheet, CompletionSwapsShowsTheCardAndClosesOnItsTimer) {
    SheetFixture f(LocalSTTEngine::parakeetTdtV3);
    f.report(ModelDownloadState::completed());
    EXPECT_EQ(f.swaps, 1);
    EXPECT_TRUE(shownTexts(f.sheet).contains(QStringLiteral("Parakeet TDT v3 ist bereit")));
    EXPECT_TRUE(f.sheet.footerButtons().isEmpty());
    EXPECT_TRUE(f.sheet.isVisible());
    saveGrab(f.sheet, QStringLiteral("sheet-completed"));
    // The timer has to be running here: a new interval restarts an active QTimer, but would not
    // start a stopped one, and the wait below would run out.
    ASSERT_TRUE(f.sheet.closeTimer()->isActive());
    EXPECT_EQ(f.sheet.closeTimer()->interval(), 1500);
    EXPECT_TRUE(f.sheet.closeTimer()->isSingleShot());

    f.sheet.closeTimer()->setInterval(0); // the delay itself is the timer's business
    ASSERT_TRUE(test::spinUntil([&] { return f.sheet.isDismissed(); }));
    EXPECT_FALSE(f.sheet.isVisible());
    EXPECT_EQ(f.dismissals, 1);
    EXPECT_EQ(f.coordinator().cancels, 1) << "closing asks the coordinator even after completion";
}

TEST(ModelDownloadSheet, EveryCloseDuringADownloadCancelsIt) {
    // The last entry relies on "Abbrechen" being the final button of the downloading footer.
    const std::pair<const char*, std::function<void(ModelDownloadSheet&)>> closes[] = {
        {"Escape", [](ModelDownloadSheet& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
        {"window close button", [](ModelDownloadSheet& sheet) { sheet.close(); }},
        {"Abbrechen", [](ModelDownloadSheet& sheet) { sheet.footerButtons().back()->click(); }},
    };
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        SheetFixture f;
        f.report(ModelDownloadState::downloading(progress(QStringLiteral("ggml-large-v3.bin"), 5, 10, 1, 5)));
        close(f.sheet);
        EXPECT_EQ(f.coordinator().cancels, 1);
        EXPECT_EQ(f.dismissals, 1);
        EXPECT_FALSE(f.sheet.isVisible());
        // The coordinator's answer arrives after the sheet stopped listening.
        f.report(ModelDownloadState::failed(ModelDownloadError::cancelled()));
        // Still 1: on an open sheet this report would close it and count a dismissal, as the
        // `cancelled` case in the next test shows.
        EXPECT_EQ(f.dismissals, 1);
    }
}

TEST(ModelDownloadSheet, FailuresOfferTheirButtons) {
    SheetFixture offline(LocalSTTEngine::parakeetTdtV3);
    offline.report(ModelDownloadState::failed(ModelDownloadError::offline()));
    EXPECT_EQ(buttonTitles(offline.sheet.footerButtons()),
              (QStringList{"Andere Engine wählen", "Erneut versuchen", "Schließen"}));
    EXPECT_TRUE(offline.button(QStringLiteral("Erneut versuchen"))->isDefault());
    EXPECT_TRUE(test::tabAndNameProblems(&offline.sheet).isEmpty())
        << test::tabAndNameProblems(&offline.sheet).join('\n').toStdString();
    saveGrab(offline.sheet, QStringLiteral("sheet-offline"));
    offline.button(QStringLiteral("Andere Engine wählen"))->click();
    // The order matters too: the request for another engine goes out before the dismissal.
    EXPECT_EQ(offline.events, (QStringList{"pickOtherEngine", "dismiss"}));
    EXPECT_EQ(offline.coordinator().cancels, 1);

    SheetFixture hash;
    // Of each 64-character hash the detail text keeps the first 12 characters and an ellipsis. The
    // differing digits reveal expected and received being swapped.
    hash.report(ModelDownloadState::failed(ModelDownloadError::hashMismatch(
        QString(64, QLatin1Char('1')), QString(64, QLatin1Char('2')), QStringLiteral("ggml-large-v3.bin"))));
    EXPECT_EQ(buttonTitles(hash.sheet.footerButtons()), (QStringList{"Erneut versuchen", "Schließen"}));
    const auto* detail = hash.sheet.findChild<QLabel*>(QStringLiteral("failureDetail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(),
              QString::fromUtf8("Datei: ggml-large-v3.bin\nErwartet: 111111111111…\nErhalten: "
                                "222222222222…"));
    saveGrab(hash.sheet, QStringLiteral("sheet-hash-mismatch"));
    // Retrying starts a fresh coordinator and shows the connecting row again.
    hash.button(QStringLiteral("Erneut versuchen"))->click();
    // The factory has now made two coordinators, and coordinator() returns the newer one, so the
    // single start below belongs to the retry.
    EXPECT_EQ(hash.factory.made.size(), 2u);
    EXPECT_EQ(hash.coordinator().starts, 1);
    EXPECT_TRUE(shownTexts(hash.sheet).contains(QStringLiteral("Verbindung wird aufgebaut …")));

    SheetFixture cancelled;
    cancelled.report(ModelDownloadState::failed(ModelDownloadError::cancelled()));
    EXPECT_TRUE(cancelled.sheet.isDismissed()) << "a cancellation report closes the sheet at once";
    EXPECT_EQ(cancelled.dismissals, 1);
}

// Each new state builds the footer anew. A keyboard user on one of the old
// buttons (the sheet took the keyboard before the download failed) keeps the
// keyboard in the sheet, on a control that is still there.
TEST(ModelDownloadSheet, TheKeyboardStaysInTheSheetWhenItsButtonsAreBuiltAnew) {
    SheetFixture f;
    // focusWidget() is null while no window of the application is active, so the focus checks need
    // this wait.
    f.sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.sheet));
    // Do not use this pointer after the failure report, since the button may be deleted by then.
    QPushButton* cancel = f.button(QStringLiteral("Abbrechen"));
    ASSERT_NE(cancel, nullptr);
    cancel->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), cancel);

    f.report(ModelDownloadState::failed(ModelDownloadError::offline()));
    // processEvents() leaves deleteLater() requests pending. Sending them here makes sure that the
    // focus found next is not on a button about to vanish.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "the keyboard went nowhere";
    EXPECT_EQ(focused->window(), &f.sheet);
    EXPECT_TRUE(focused->isVisible());
}

} // namespace
} // namespace wf

// Widgets need a QApplication, so it is made before the tests run and outlives them.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
