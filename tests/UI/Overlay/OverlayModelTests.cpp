#include "UI/Overlay/RecordingOverlay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace wf {
namespace {

// A window that records what the overlay did to it.
class FakePanel final : public OverlayPanel {
public:
    QSize size{180, 48};
    QPoint topLeft{0, 0};
    std::optional<QRect> screen = QRect(0, 0, 1280, 800);
    bool visible = false;
    int resizes = 0;
    int moves = 0;

    QSize frameSize() const override { return size; }
    void setContentSize(QSize s) override {
        size = s;
        ++resizes;
    }
    void moveTo(QPoint p) override {
        topLeft = p;
        ++moves;
    }
    std::optional<QRect> availableGeometry() const override { return screen; }
    void orderFrontWithoutActivating() override { visible = true; }
    void orderOut() override { visible = false; }
};

struct Overlay : ::testing::Test {
    FakePanel* panel = new FakePanel();
    RecordingOverlay overlay{std::unique_ptr<OverlayPanel>(panel)};
};

TEST(WaveformModel, PushScalesAndClamps) {
    struct Case {
        float level;
        float stored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : {Case{0.05f, 0.3f}, Case{0.2f, 1.0f}, Case{-1.0f, 0.0f}, Case{nan, 0.0f},
                          Case{1e30f, 1.0f}, Case{0.0f, 0.0f}}) {
        WaveformModel model;
        model.push(c.level);
        ASSERT_EQ(model.levels().size(), 30u);
        EXPECT_NEAR(model.levels().back(), c.stored, 1e-6) << "level " << c.level;
    }
}

TEST(WaveformModel, KeepsThirtyLevelsAndNotifiesOnlyOnRealChanges) {
    WaveformModel model;
    QSignalSpy levels(&model, &WaveformModel::levelsChanged);
    QSignalSpy content(&model, &WaveformModel::contentChanged);
    for (int i = 0; i < 30; ++i) {
        model.push(0.1f);
    }
    for (float level : model.levels()) {
        EXPECT_NEAR(level, 0.6f, 1e-6);
    }
    EXPECT_EQ(levels.count(), 30);
    model.reset();
    EXPECT_EQ(model.levels(), std::vector<float>(30, 0.0f));
    model.reset(); // already zeros
    EXPECT_EQ(levels.count(), 31);

    model.setStyle(WaveformStyle::bars); // unchanged
    EXPECT_EQ(content.count(), 0);
    model.setStyle(WaveformStyle::classic);
    EXPECT_EQ(content.count(), 1);
}

TEST(WaveformModel, ContentPrecedenceAndStageTexts) {
    WaveformModel model;
    EXPECT_EQ(pillContent(model), PillContent::waveform);
    model.setPartialText(QStringLiteral("hallo"));
    EXPECT_EQ(pillContent(model), PillContent::partialText);
    model.setLivePreviewEnabled(true);
    EXPECT_EQ(pillContent(model), PillContent::livePreview);
    model.setWaitMode(PillWaitMode::transcribing());
    EXPECT_EQ(pillContent(model), PillContent::waitStage);
    model.setNotice(QStringLiteral("Zu kurz"));
    EXPECT_EQ(pillContent(model), PillContent::notice);

    EXPECT_EQ(stageText(PillWaitMode::smoothing(QStringLiteral("Qwen3-4B"))),
              QString::fromUtf8("Glätte mit Qwen3-4B…"));
    EXPECT_EQ(stageText(PillWaitMode::transcribing()), QString::fromUtf8("Transkribiere…"));
    EXPECT_EQ(stageText(PillWaitMode::postprocessing()), QString::fromUtf8("Verbessere…"));
    EXPECT_EQ(stageText(PillWaitMode::injecting()), QString::fromUtf8("Füge ein…"));
    EXPECT_FALSE(stageText(PillWaitMode::helperBoot()));
    EXPECT_FALSE(stageText(PillWaitMode::sttWarmup()));
}

TEST(WaveformGeometry, ShapesOfSilenceAndFullLevel) {
    EXPECT_DOUBLE_EQ(WaveformGeometry::barHeight(0), 3);
    EXPECT_DOUBLE_EQ(WaveformGeometry::threadHeight(0), 2);
    EXPECT_DOUBLE_EQ(WaveformGeometry::barHeight(1), 28);
    EXPECT_DOUBLE_EQ(WaveformGeometry::threadHeight(1), 32);
    const auto line = WaveformGeometry::classicLine(std::vector<float>{0, 1, 0}, QSizeF(100, 40));
    ASSERT_EQ(line.size(), 3u);
    EXPECT_EQ(line[0], QPointF(0, 20));
    EXPECT_EQ(line[1], QPointF(50, 2));
    EXPECT_EQ(line[2], QPointF(100, 20));
    EXPECT_TRUE(WaveformGeometry::classicLine({}, QSizeF(100, 40)).empty());
    EXPECT_EQ(displayName(WaveformStyle::threads), QString::fromUtf8("Fäden"));
}

TEST_F(Overlay, FreshPillIsSmallAndSitsEightyAboveTheBottom) {
    overlay.show(std::nullopt, false);
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(panel->size, QSize(180, 48));
    EXPECT_EQ(panel->topLeft, QPoint((1280 - 180) / 2, 800 - 80 - 48));
}

TEST_F(Overlay, SizeRulesInOrder) {
    struct Step {
        std::function<void(RecordingOverlay&)> act;
        QSize size;
    };
    const std::vector<Step> liveOff = {
        {[](auto& o) { o.show(QStringLiteral("Mikrofon"), false); }, {320, 70}},
        {[](auto& o) { o.setPartial(QStringLiteral("hallo")); }, {520, 96}},
        {[](auto& o) { o.setWaiting(PillWaitMode::transcribing()); }, {320, 70}},
        {[](auto& o) { o.setWaiting(std::nullopt); }, {520, 96}},
        {[](auto& o) { o.setPartial(QString()); }, {320, 70}},
        {[](auto& o) { o.showNotice(QStringLiteral("Zu kurz")); }, {300, 48}},
    };
    for (const Step& step : liveOff) {
        step.act(overlay);
        EXPECT_EQ(panel->size, step.size);
    }
    // Live preview keeps 520×96 through every wait stage; a notice still wins.
    overlay.show(QStringLiteral("Mikrofon"), true);
    EXPECT_EQ(panel->size, QSize(520, 96));
    for (const PillWaitMode& mode :
         {PillWaitMode::transcribing(), PillWaitMode::helperBoot(),
          PillWaitMode::smoothing(QStringLiteral("X")), PillWaitMode::injecting()}) {
        overlay.setWaiting(mode);
        EXPECT_EQ(panel->size, QSize(520, 96));
    }
    overlay.showNotice(QStringLiteral("Verworfen"));
    EXPECT_EQ(panel->size, QSize(300, 48));
    EXPECT_FALSE(overlay.model().caption());
    EXPECT_FALSE(overlay.model().waitMode());
    overlay.hide();
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(overlay.model().notice());
    EXPECT_TRUE(overlay.model().livePreviewEnabled()); // kept until the next show
}

// A notice comes on screen even when the pill had gone before it.
TEST_F(Overlay, ANoticeIsShownAlsoAfterThePillWent) {
    overlay.show(std::nullopt, false);
    overlay.hide();
    ASSERT_FALSE(panel->visible);
    overlay.showNotice(QStringLiteral("Zu kurz"));
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(panel->size, QSize(300, 48));
}

// A standing notice outlasts the pill's hide (the dictation ended while the
// paste still waits), gives way to a new dictation's pill and comes back
// after it; withdrawn, it goes, but never takes another notice along.
TEST_F(Overlay, AStandingNoticeStaysUntilWithdrawn) {
    const QString waiting = QStringLiteral("Bitte im Dialog erlauben");
    overlay.show(std::nullopt, false);
    overlay.setWaiting(PillWaitMode::injecting());
    overlay.setStandingNotice(waiting);
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(overlay.model().notice(), waiting);
    overlay.hide();
    EXPECT_TRUE(panel->visible) << "the end of the dictation leaves the notice up";
    EXPECT_EQ(overlay.model().notice(), waiting);
    EXPECT_EQ(panel->size, QSize(300, 48));

    overlay.show(QStringLiteral("Mikrofon"), false);
    EXPECT_FALSE(overlay.model().notice()) << "a new dictation's pill shows instead";
    EXPECT_EQ(panel->size, QSize(320, 70));
    overlay.hide();
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(overlay.model().notice(), waiting);

    overlay.setStandingNotice(QString());
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(overlay.model().notice());
    overlay.hide();
    EXPECT_FALSE(panel->visible);

    overlay.setStandingNotice(waiting);
    overlay.showNotice(QStringLiteral("Verworfen"));
    overlay.setStandingNotice(QString());
    EXPECT_TRUE(panel->visible) << "another notice stays";
    EXPECT_EQ(overlay.model().notice(), QStringLiteral("Verworfen"));
    overlay.hide();
    EXPECT_FALSE(panel->visible);
}

// Runs the event loop until every timer due within `span` has fired.
void runTimersFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Notices from outside the dictations (a paste's dialog or clipboard) never
// take the pill of a dictation that records or is being processed: they come
// up when that pill goes, and the passing one's own end leaves a later pill alone.
TEST_F(Overlay, OutsideNoticesWaitForARunningDictationsPill) {
    using namespace std::chrono_literals;
    const QString clipboard = QStringLiteral("Die Zwischenablage enthält jetzt das Diktat");
    const QString waiting = QStringLiteral("Bitte im Dialog erlauben");
    const auto expectRecordingPill = [this](const char* when) {
        EXPECT_TRUE(panel->visible) << when;
        EXPECT_FALSE(overlay.model().notice()) << when;
        EXPECT_EQ(panel->size, QSize(320, 70)) << when;
    };

    overlay.show(QStringLiteral("Mikrofon"), false);
    overlay.showPassingNotice(clipboard, 30ms);
    expectRecordingPill("a clipboard notice during the recording");
    overlay.setStandingNotice(waiting);
    overlay.setStandingNotice(QString());
    expectRecordingPill("a dialog notice set and withdrawn during the recording");
    overlay.push(0.1f);
    overlay.setWaiting(PillWaitMode::transcribing());
    overlay.setPartial(QStringLiteral("hallo"));
    runTimersFor(90ms);
    EXPECT_TRUE(panel->visible) << "the pill outlasts the notice's few seconds";
    EXPECT_FALSE(overlay.model().notice());
    EXPECT_EQ(overlay.model().waitMode(), PillWaitMode::transcribing());

    overlay.hide();
    EXPECT_TRUE(panel->visible) << "the dictation's end brings the clipboard notice";
    EXPECT_EQ(overlay.model().notice(), clipboard);
    runTimersFor(90ms);
    EXPECT_FALSE(panel->visible) << "and it goes after its time";

    // Shown at once without a pill; a dictation started meanwhile keeps its
    // pill past the notice's time.
    overlay.showPassingNotice(clipboard, 30ms);
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(overlay.model().notice(), clipboard);
    overlay.show(std::nullopt, false);
    runTimersFor(90ms);
    EXPECT_TRUE(panel->visible);
    EXPECT_FALSE(overlay.model().notice());
    overlay.hide();
    EXPECT_EQ(overlay.model().notice(), clipboard) << "the rest of its time comes after the pill";
    runTimersFor(90ms);
    EXPECT_FALSE(panel->visible);

    // A dialog notice set while a dictation records comes up at its end.
    overlay.show(std::nullopt, false);
    overlay.setStandingNotice(waiting);
    EXPECT_FALSE(overlay.model().notice());
    overlay.hide();
    EXPECT_EQ(overlay.model().notice(), waiting);
    overlay.setStandingNotice(QString());
    EXPECT_FALSE(panel->visible);
}

// A passing notice is on screen for its whole time: a dictation's pill or
// notice that takes its place stops its time, the end of an earlier one's
// time never ends a later one, a hide meant for the pill leaves it up, and
// several wait in line, each shown once.
TEST_F(Overlay, APassingNoticeIsOnScreenForItsWholeTime) {
    using namespace std::chrono_literals;
    const QString clipboard = QStringLiteral("Die Zwischenablage enthält jetzt das Diktat");
    const QString selection = QStringLiteral("Die Auswahl enthält jetzt das Diktat");
    // Judged only while the real clock is within the notice's time (a
    // loaded machine may run the test's own waits late).
    const auto expectUpWithin = [this](const QString& text, const QElapsedTimer& since,
                                       std::chrono::milliseconds time, const char* when) {
        if (since.elapsed() < time.count() - 40) {
            EXPECT_TRUE(panel->visible) << when;
            EXPECT_EQ(overlay.model().notice(), text) << when;
        }
    };

    QElapsedTimer since;
    since.start();
    overlay.showPassingNotice(clipboard, 300ms);
    runTimersFor(100ms);
    overlay.show(QStringLiteral("Mikrofon"), false); // the next dictation
    overlay.setWaiting(PillWaitMode::injecting());
    runTimersFor(250ms); // the first notice's time would be over now
    overlay.hide();
    EXPECT_EQ(overlay.model().notice(), clipboard) << "back for the rest of its time";
    // The next paste says the same: not twice, and for its full time.
    since.restart();
    overlay.showPassingNotice(clipboard, 300ms);
    runTimersFor(240ms);
    expectUpWithin(clipboard, since, 300ms, "the earlier notice's time does not end the later one");
    overlay.hide(); // meant for a pill that is gone
    expectUpWithin(clipboard, since, 300ms, "a hide for the pill leaves the notice up");
    runTimersFor(200ms);
    EXPECT_FALSE(panel->visible);

    // The dictation's own notice takes the place, and gives it back.
    overlay.showPassingNotice(clipboard, 300ms);
    overlay.showNotice(QStringLiteral("Zu kurz"));
    runTimersFor(400ms);
    EXPECT_EQ(overlay.model().notice(), QStringLiteral("Zu kurz"));
    overlay.hide();
    EXPECT_EQ(overlay.model().notice(), clipboard);
    runTimersFor(400ms);
    EXPECT_FALSE(panel->visible);

    // Two different notices: one after the other.
    overlay.show(std::nullopt, false);
    overlay.showPassingNotice(clipboard, 60ms);
    overlay.showPassingNotice(selection, 60ms);
    overlay.hide();
    EXPECT_EQ(overlay.model().notice(), clipboard);
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay.model().notice() == selection; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->visible; }, 2000));
    EXPECT_FALSE(overlay.model().notice());
}

TEST_F(Overlay, EmptyPartialEqualsNoneAndUnchangedSizeIsNotReapplied) {
    overlay.show(std::nullopt, false);
    const int resizes = panel->resizes;
    overlay.setPartial(QString());
    overlay.setPartial(std::nullopt);
    EXPECT_FALSE(overlay.model().partialText());
    EXPECT_EQ(panel->resizes, resizes);
}

TEST_F(Overlay, PlacementAtTopAndPositionChangeWaitsForTheNextPlacement) {
    panel->screen = QRect(100, 30, 1000, 700); // usable area with a top panel and an offset
    overlay.show(std::nullopt, false);
    EXPECT_EQ(panel->topLeft, QPoint(100 + (1000 - 180) / 2, 30 + 700 - 80 - 48));
    overlay.setPosition(WaveformPosition::top);
    EXPECT_EQ(panel->topLeft.y(), 30 + 700 - 80 - 48); // not moved yet
    overlay.showNotice(QStringLiteral("n"));
    EXPECT_EQ(panel->topLeft, QPoint(100 + (1000 - 300) / 2, 30 + 80));
}

TEST_F(Overlay, NoScreenLeavesThePanelWhereItIsButStillShowsIt) {
    panel->screen.reset();
    overlay.show(std::nullopt, false);
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(panel->moves, 0);
}

TEST_F(Overlay, ShowResetsLevelsAndStyleNotifiesOnlyOnChange) {
    overlay.push(0.1f);
    overlay.show(std::nullopt, false);
    EXPECT_EQ(overlay.model().levels(), std::vector<float>(30, 0.0f));
    QSignalSpy content(&overlay.model(), &WaveformModel::contentChanged);
    overlay.setStyle(WaveformStyle::bars);
    EXPECT_EQ(content.count(), 0);
    overlay.setStyle(WaveformStyle::threads);
    EXPECT_EQ(content.count(), 1);
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
