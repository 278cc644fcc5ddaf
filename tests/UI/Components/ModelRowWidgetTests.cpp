/*
 * Builds the model row widgets and checks what they do with the values given to them: label texts,
 * column positions, click signals and the fade of a disabled row. Rows whose geometry or clicks
 * matter are shown first; the others are only constructed and read. The tests run under the
 * QApplication made in `main`.
 */
#include "UI/Components/ModelRowWidgets.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace wf {
namespace {

TEST(DownloadProgressColumnsWidget, ColumnsKeepTheirWidthWhileEmpty) {
    DownloadProgressColumns columns;
    columns.show();
    // A total of 0 leaves the bytes column empty while the percentage and the rate have values.
    columns.setProgress(0.999, 1, 0, 1'000'000);
    // Pending layout work has to run before widths and positions are read, or the values would be
    // stale.
    QCoreApplication::processEvents();
    EXPECT_TRUE(columns.percentLabel()->text().startsWith(QStringLiteral("99 ")));
    EXPECT_TRUE(columns.bytesLabel()->text().isEmpty());
    EXPECT_EQ(columns.bytesLabel()->width(), DownloadProgressTexts::bytesWidth);
    // Remembered for the comparison below: the second call fills the bytes and empties the rate,
    // which would shift the column if empty labels shrank.
    const int rateX = columns.rateLabel()->x();
    columns.setProgress(0.5, 500'000'000, 1'000'000'000, 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(columns.bytesLabel()->text().isEmpty());
    EXPECT_TRUE(columns.rateLabel()->text().isEmpty());
    EXPECT_EQ(columns.rateLabel()->x(), rateX) << "the rate stays in place";
}

TEST(ModelKennzahlenRowWidget, BadgesAndOptionalMetrics) {
    ModelKennzahlenRow builtIn(QStringLiteral("System"), true,
                               ModelKennzahlen::InstalledStatus::systemBuiltIn, std::nullopt);
    EXPECT_EQ(builtIn.badgeLabels(), QStringList{QStringLiteral("aktiv")});
    // The row is never shown, so `isVisible` would be false for any label in it and prove nothing.
    // `isVisibleTo` tells whether the label would appear along with the row.
    EXPECT_FALSE(builtIn.metricsLabel()->isVisibleTo(&builtIn));
    ModelKennzahlenRow missing(QStringLiteral("Whisper"), false, ModelKennzahlen::InstalledStatus::missing,
                               QStringLiteral("1,6 GB · 1550 M"));
    EXPECT_EQ(missing.badgeLabels(), QStringList{QStringLiteral("fehlt")});
    EXPECT_EQ(missing.metricsLabel()->text(), QStringLiteral("1,6 GB · 1550 M"));
}

TEST(BackendChoiceRowWidget, ClicksSelectOnlyWhenEnabledAndTheRowFades) {
    for (const bool enabled : {true, false}) {
        // Created without a parent and never deleted here: the row becomes its parent, as checked
        // below, and Qt deletes it together with the row.
        auto* info = new QToolButton;
        BackendChoiceRow row(QStringLiteral("Qwen3-4B"), {{QStringLiteral("lokal"), Palette::green}},
                             QStringLiteral("Läuft auf diesem Rechner."), std::nullopt,
                             {.isSelected = true, .enabled = enabled}, info);
        row.resize(400, 60);
        row.show();
        QSignalSpy selected(&row, &BackendChoiceRow::selected);
        // The click lands 4 px from the top right corner, so the whole choice area has to react
        // and not just the radio symbol.
        QTest::mouseClick(row.choiceArea(), Qt::LeftButton, {}, QPoint(row.choiceArea()->width() - 4, 4));
        EXPECT_EQ(selected.count(), enabled ? 1 : 0);
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(row.graphicsEffect());
        // An ASSERT, because the effect is dereferenced right after it.
        ASSERT_NE(fade, nullptr);
        EXPECT_DOUBLE_EQ(fade->opacity(), enabled ? 1.0 : 0.55);
        EXPECT_EQ(info->parentWidget(), &row) << "the trailing content fades with the row";
        EXPECT_EQ(row.radio()->objectName(), QStringLiteral("symbol:largecircle.fill.circle"));
        EXPECT_EQ(row.lineCount(), 2);
    }
    // The secondary text adds a third line to the title and the description. With default options
    // the row is not selected, so its radio is the plain circle.
    BackendChoiceRow withSecondary(QStringLiteral("Whisper"), {}, QStringLiteral("d"), QStringLiteral("s"),
                                   {});
    EXPECT_EQ(withSecondary.lineCount(), 3);
    EXPECT_EQ(withSecondary.radio()->objectName(), QStringLiteral("symbol:circle"));
}

} // namespace
} // namespace wf

// Widgets cannot be built without a QApplication, so it is created before the tests start.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
