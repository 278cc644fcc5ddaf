#pragma once

#include "Storage/JSONFileUserDefaults.h"
#include "UI/History/HistoryRowDepth.h"
#include "UI/History/HistoryViewFixture.h"
#include "UI/History/HistoryWidgetFixture.h"

#include <QDateTime>
#include <QTest>
#include <memory>

namespace wf::test {

// The history page on a real store, its rows opening their layers as the
// page's assembly builds them.
class HistoryDesktopPageTest : public HistoryViewTest {
protected:
    // `count` dictations half an hour apart, "Diktat <n> …", the newest n = 0;
    // every third holds a smoothed text and so layers to open.
    void fill(int count) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = count - 1; i >= 0; --i) {
            HistoryEntryInit init;
            init.timestamp = now.addSecs(-1800LL * i);
            init.rawText = QStringLiteral("diktat %1 über das treffen am dienstag").arg(i);
            init.subprocessedText = QStringLiteral("Diktat %1 über das Treffen am Dienstag.").arg(i);
            init.processedText = *init.subprocessedText;
            init.targetAppBundleID = QStringLiteral("org.gnome.TextEditor");
            init.targetAppName = QStringLiteral("Texteditor");
            init.engine = QStringLiteral("Whisper large-v3-turbo");
            init.processingMs = 640;
            init.rating = i % 5 == 0 ? std::optional<std::int64_t>(1) : std::nullopt;
            if (i % 3 == 0) {
                init.layer3Backend = QStringLiteral("Qwen 3 4B");
                init.layer3InjectDecision = QStringLiteral("layer3");
                init.layer3Output = QStringLiteral("Diktat %1 über das Treffen am Dienstag!").arg(i);
                init.processedText = *init.layer3Output;
                init.postprocStages = QStringList{};
            }
            store->append(std::make_shared<HistoryEntry>(init));
        }
    }

    // The page, shown and active, 1000 × 620 and wholly on the 1280 × 800 test
    // screen, so the pointer reaches every point of it.
    std::unique_ptr<OwningHistoryPage> showPage() {
        HistoryPageInputs inputs;
        inputs.records = historyRecordsPort(*store);
        inputs.engineFeedback = &feedback;
        inputs.emptyHint = QStringLiteral("Halte Strg + Space gedrückt zum Diktieren.");
        const HistoryRowDepthInputs depth{.records = historyRecordsPort(*store),
                                          .layerSettings = &layerSettings,
                                          .scheduler = scheduler,
                                          .correction = {.rating = &session, .defaults = &userDefaults}};
        auto page = std::make_unique<OwningHistoryPage>(inputs, openingBodies(depth));
        // A window of its own here; in the application it is a page of the main window.
        page->setWindowTitle(QStringLiteral("Verlauf"));
        page->resize(1000, 620);
        page->move(40, 40);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get(), 10000));
        page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get(), 5000));
        return page;
    }

    JSONFileUserDefaults userDefaults{dir.file(QStringLiteral("defaults.json"))};
    HistoryLayerViewSettings layerSettings{userDefaults};
    RatingAutoOpenSession session;
};

} // namespace wf::test
