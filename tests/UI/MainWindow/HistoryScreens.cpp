// The history page with 3,382 entries on a private desktop, grabbed in a
// light and a dark palette for scripts/ui-screens:
//
//   WF_HISTORY_SCREENS=<folder> scripts/with-desktop build/dev/bin/ui_history_screens
//
// Writes history-light.png and history-dark.png there (the whole screen), and
// history-880-banner.png: the page as an 880-px window leaves it (less the
// sidebar), with the keyring's standing banner over its top.
#include "History/HistoryCryptoProvider.h"
#include "History/HistoryRecordsPort.h"
#include "History/HistoryStore.h"
#include "History/HistoryTestSupport.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/History/HistoryWidgetFixture.h"
#include "UI/MainWindow/BannerToastOverlay.h"
#include "support/DarkPalette.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>

namespace {

using namespace wf;

// Appends 3,382 entries, oldest first: the loop counts down, so i is also the age in half hours.
// Entry 3381 lies 3381 × 1800 s back, about 70 days, and entry 0 carries the current time and is
// appended last.
void fill(HistoryStore& store) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString apps[] = {QStringLiteral("org.gnome.TextEditor"), QStringLiteral("org.mozilla.firefox"),
                            QStringLiteral("org.kde.kate")};
    const QString names[] = {QStringLiteral("Texteditor"), QStringLiteral("Firefox"), QStringLiteral("Kate")};
    for (int i = 3381; i >= 0; --i) {
        HistoryEntryInit init;
        init.timestamp = now.addSecs(-1800LL * i);
        init.rawText = QStringLiteral("Diktat %1 über das Treffen am Dienstag mit dem Team").arg(i);
        init.processedText = QStringLiteral("Diktat %1 über das Treffen am Dienstag mit dem Team.").arg(i);
        // The id and the name share the index i % 3, so both arrays must keep the same length and
        // order; i = 4 gives index 1, Firefox in both.
        init.targetAppBundleID = apps[i % 3];
        init.targetAppName = names[i % 3];
        init.engine = QStringLiteral("Whisper Large v3");
        init.audioDurationSec = 3.4;
        // Runs from 640 to 1539 and starts over after 900 entries; i = 3381 gives 640 + 681 =
        // 1321.
        init.processingMs = 640 + i % 900;
        init.isFavorite = i % 9 == 0;
        // Favourites fall on multiples of 9 and ratings on multiples of 4, so the list shows each
        // alone, both together (i = 36) and neither (i = 1).
        init.rating = i % 4 == 0 ? std::optional<std::int64_t>(1) : std::nullopt;
        init.layer3Backend = QStringLiteral("Qwen 3 4B");
        init.layer3InjectDecision = QStringLiteral("layer3");
        store.append(std::make_shared<HistoryEntry>(init));
    }
}

// Waits with the event loop running, so pending layout, palette changes and painting reach the
// screen before the grab. Returns false when the picture cannot be written.
bool grab(const QString& folder, const QString& name) {
    QTest::qWait(1500);
    return QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(folder).filePath(name));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder = qEnvironmentVariable("WF_HISTORY_SCREENS", QDir::currentPath());
    QDir().mkpath(folder);
    test::TempDir dir;
    test::MemoryDefaults defaults;
    // The crypto is process-wide state, set before the store is opened and put back only after the
    // store is gone.
    HistoryCryptoProvider::install(HistoryCrypto(test::fixtureKey()));
    auto opened = HistoryStore::loadOrSeed(dir.file(QStringLiteral("history.store")), 0, defaults);
    if (!opened) {
        std::fputs("ui_history_screens: no history store\n", stderr);
        return 1;
    }
    std::unique_ptr<HistoryStore> store = std::move(*opened);
    fill(*store);
    int status = 0;
    {
        // The block ends the page's life before the store it reads through `records` is destroyed.
        HistoryPageInputs inputs;
        inputs.records = historyRecordsPort(*store);
        inputs.emptyHint = QStringLiteral("Halte Strg + Space gedrückt zum Diktieren.");
        test::OwningHistoryPage page(inputs);
        page.setWindowTitle(QStringLiteral("Verlauf"));
        page.resize(1100, 760);
        page.move(40, 20);
        page.show();
        // A window not exposed within 10 s skips the light picture through the short circuit. The
        // run still goes on to the other pictures and only the exit status records the failure.
        if (!QTest::qWaitForWindowExposed(&page, 10000) ||
            !grab(folder, QStringLiteral("history-light.png"))) {
            status = 1;
        }
        // Changes the palette of the whole application while the page is open, so the same page is
        // shown again in dark colours.
        QApplication::setPalette(test::darkPalette(QColor(0x2a, 0x82, 0xda)));
        if (!grab(folder, QStringLiteral("history-dark.png"))) {
            status = 1;
        }
    }
    // Without this the second window would inherit the dark palette.
    QApplication::setPalette(QApplication::style()->standardPalette());
    {
        HistoryPageInputs inputs;
        inputs.records = historyRecordsPort(*store);
        inputs.emptyHint = QStringLiteral("Halte Strg + Space gedrückt zum Diktieren.");
        QWidget window;
        window.setWindowTitle(QStringLiteral("Verlauf"));
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // The layout hands the page to `window`, which deletes it.
        column->addWidget(new test::OwningHistoryPage(inputs));
        // The page's width in an 880-px main window: less the 220-px sidebar.
        window.resize(654, 760);
        window.move(40, 20);
        // The overlay refers to both `feedback` and `window`, so it is declared last and destroyed
        // first.
        EngineFeedback feedback;
        BannerToastOverlay banner(feedback, window);
        window.show();
        EngineBanner keyring;
        keyring.message = QStringLiteral("Schlüsselbund antwortet nicht");
        keyring.kind = EngineBanner::Kind::error;
        keyring.detail = QStringLiteral("Ältere Einträge erscheinen ohne Text, bis er antwortet.");
        feedback.setBanner(keyring, std::nullopt);
        if (!QTest::qWaitForWindowExposed(&window, 10000) ||
            !grab(folder, QStringLiteral("history-880-banner.png"))) {
            status = 1;
        }
    }
    // The store goes first, so it never outlives the key it was opened with.
    store.reset();
    HistoryCryptoProvider::resetToEphemeralForTesting();
    return status;
}
