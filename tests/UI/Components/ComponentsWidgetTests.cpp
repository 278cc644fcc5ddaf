/*
 * Drives the real component widgets under a QApplication: symbol labels, the stat card, the
 * fallback sheet and the toast. The tests click, type, move the focus and change the palette as a
 * user or desktop would, then read back label texts, sizes, the clipboard and the model behind the
 * widget. The sheet is wired to a ResultFallbackBus whose clear is its close callback, so an empty
 * bus shows that the sheet asked to close. The time a hint stands comes from a fake scheduler,
 * while fades and window activation need real waiting.
 */
#include "Foundation/FakeScheduler.h"
#include "UI/Components/FallbackToastView.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/ResultFallbackSheet.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/SharedControls.h"
#include "UI/Components/StatCard.h"
#include "support/DarkPalette.h"
#include "support/PainterWarnings.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace wf {
namespace {

// The colour of a symbol label's drawn outline (its most opaque pixel).
QColor drawnSymbol(const QLabel& label) {
    // ARGB32 holds colours not multiplied by their alpha, so a half transparent pixel still reads
    // in its true tint.
    const QImage image = label.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Edge pixels are blended and may be faint, so the strongest one is taken; among
            // equals the first stays. An empty pixmap returns an invalid colour.
            if (!best.isValid() || pixel.alpha() > best.alpha()) {
                best = pixel;
            }
        }
    }
    return best;
}

// A page's symbols take the new tint when the desktop switches between dark
// and light while the page is open: a symbol in the old grey can vanish.
TEST(SymbolLabelWidget, TakesItsTintAgainWhenThePaletteChanges) {
    // The palette belongs to the whole application. Setting it back below is both the switch under
    // test and the clean-up for the tests that follow.
    const QPalette original = QApplication::palette();
    QApplication::setPalette(test::darkPalette());
    QWidget page;
    QLabel* symbol = makeSymbolLabel(QStringLiteral("clock"), ControlColors::secondary, 12, &page);
    page.show();
    QApplication::processEvents();
    const QColor inDark = drawnSymbol(*symbol);
    // Compares the colour without its alpha, since drawing may leave even the strongest pixel
    // partly transparent.
    EXPECT_EQ(inDark.rgb(), toQColor(ControlColors::secondary, page.palette()).rgb());

    QApplication::setPalette(original);
    QApplication::processEvents();
    const QColor inLight = drawnSymbol(*symbol);
    EXPECT_EQ(inLight.rgb(), toQColor(ControlColors::secondary, page.palette()).rgb());
    // Without this the test would also pass if both palettes gave the same tint and nothing had
    // been redrawn.
    EXPECT_NE(inLight.rgb(), inDark.rgb());
}

TEST(StatCardWidget, ShowsTheGivenSubtitleWithTheWholeTextAsToolTip) {
    StatCard card(QStringLiteral("clock"), QStringLiteral("Heute"), QStringLiteral("3"),
                  QStringLiteral("Letzte 24 h"));
    EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("Heute"));
    EXPECT_EQ(card.valueLabel()->text(), QStringLiteral("3"));
    EXPECT_EQ(card.subtitleLabel()->text(), QStringLiteral("Letzte 24 h"));
    EXPECT_EQ(card.subtitleLabel()->toolTip(), QStringLiteral("Letzte 24 h"));
    // 170 is the card's smallest width even when its texts are short.
    EXPECT_GE(card.minimumSizeHint().width(), 170);
}

// The value and the subtitle wrap between words, never inside one: the card
// is at least as wide as the widest word of either, and laid out at its
// smallest width shows each whole.
TEST(StatCardWidget, NeverNarrowerThanItsWidestWord) {
    StatCard card(QStringLiteral("waveform"), QStringLiteral("Diktate"), QStringLiteral("3"), QString());
    // The width with a short value, to show below that a long number widens the card.
    const int narrow = card.minimumSizeHint().width();
    card.setValue(QStringLiteral("1.234.567.890.123"));
    card.setSubtitle(QStringLiteral("Ø 116 Wörter je Diktat"));
    const QFontMetrics big(card.valueLabel()->font());
    const int number = big.horizontalAdvance(card.valueLabel()->text());
    EXPECT_GT(card.minimumSizeHint().width(), narrow);
    // Height follows from width because the labels wrap, so the card is given its smallest width
    // and the height that belongs to it.
    card.resize(card.minimumSizeHint().width(), card.heightForWidth(card.minimumSizeHint().width()));
    card.show();
    QApplication::processEvents();
    EXPECT_GE(card.valueLabel()->contentsRect().width(), number) << "the number is cut";
    EXPECT_GE(card.subtitleLabel()->contentsRect().width(),
              QFontMetrics(card.subtitleLabel()->font()).horizontalAdvance(QStringLiteral("Wörter")));
    // An identifier longer than a card is wide does not widen it (the tool tip has it whole).
    card.setSubtitle(QStringLiteral("org.gnome.TextEditor.Devel.Nightly.WithAVeryLongIdentifier"));
    // The limit is the larger of 170 and what the value label needs with the margins. The subtitle
    // is not part of it, so a long identifier cannot push the card wider.
    EXPECT_LE(card.minimumSizeHint().width(), std::max(170, card.layout()->contentsMargins().left() +
                                                                card.layout()->contentsMargins().right() +
                                                                card.valueLabel()->minimumWidth()));
}

TEST(ResultFallbackSheetWidget, EditedTextReachesTheClipboardAndTheHintHidesAfterTwoSeconds) {
    auto clock = std::make_shared<test::FakeScheduler>();
    ResultFallbackBus bus;
    bus.present(QStringLiteral("erkannt"), ResultFallbackPayload::Origin::ownApp);
    // Copying goes to the real clipboard here and closing clears the bus; only the hint's time is
    // fake.
    ResultFallbackSheet sheet(
        *bus.pending(), &ResultFallbackSheet::copyToClipboard, [&] { bus.clear(); }, nullptr, clock);
    sheet.show();
    // Edits through the widget, so the copied text shows that the editor passes its changes on to
    // the model.
    sheet.editor()->setPlainText(QStringLiteral("korrigiert"));
    QTest::mouseClick(sheet.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("korrigiert"));
    EXPECT_TRUE(sheet.copiedHintLabel()->isVisible());

    clock->advance(1999ms);
    EXPECT_TRUE(sheet.copiedHintLabel()->isVisible());
    clock->advance(1ms);
    // The model drops the hint at exactly 2 s, but the label then fades in real time. That is why
    // its visibility is waited for instead of checked at once.
    EXPECT_FALSE(sheet.model().copiedHint());
    // The fade-out ends by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.copiedHintLabel()->isVisible(); }, 5000));

    QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(bus.pending());
}

TEST(ResultFallbackSheetWidget, ReturnOutsideTheEditorCloses) {
    ResultFallbackBus bus;
    bus.present(QStringLiteral("neu"), ResultFallbackPayload::Origin::retranscribed);
    ResultFallbackSheet sheet(*bus.pending(), &ResultFallbackSheet::copyToClipboard, [&] { bus.clear(); });
    sheet.show();
    EXPECT_EQ(sheet.editor()->toPlainText(), QStringLiteral("neu"));
    // Takes the focus out of the editor, where Return belongs to the text.
    sheet.closeButton()->setFocus();
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_FALSE(bus.pending());
}

TEST(ResultFallbackSheetWidget, TabLeavesTheNamedTextFieldAndCtrlTabWritesATab) {
    ResultFallbackBus bus;
    bus.present(QStringLiteral("Hallo"), ResultFallbackPayload::Origin::notFetched);
    ResultFallbackSheet sheet(*bus.pending(), &ResultFallbackSheet::copyToClipboard, [&] { bus.clear(); });
    sheet.show();
    // A widget reports hasFocus only in the active window, so the focus checks below depend on
    // this wait.
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    EXPECT_EQ(sheet.editor()->accessibleName(), QStringLiteral("Diktierter Text"));

    sheet.editor()->setFocus();
    sheet.editor()->moveCursor(QTextCursor::End);
    // Tab has to move on to the copy button and leave the text as it was.
    QTest::keyClick(sheet.editor(), Qt::Key_Tab);
    EXPECT_EQ(sheet.editor()->toPlainText(), QStringLiteral("Hallo"));
    EXPECT_TRUE(sheet.copyButton()->hasFocus());
    // Sent to whichever widget has the focus, so the test follows the real tab order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(sheet.closeButton()->hasFocus());
    // Two steps back: from close to copy, then from copy to the editor.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(sheet.editor()->hasFocus());

    QTest::keyClick(sheet.editor(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(sheet.editor()->toPlainText(), QStringLiteral("Hallo\t"));
    EXPECT_TRUE(sheet.editor()->hasFocus());
    // The typed tab has to reach the model too, since that is the text a copy would use.
    EXPECT_EQ(sheet.model().text(), QStringLiteral("Hallo\t"));
}

// However long, the detail shows whole (wrapped, not cut) and the card stays
// at most 520 wide; the screen reader gets message and detail.
TEST(FallbackToastWidget, LongDetailShowsWholeAndTheCardStaysNarrow) {
    EngineBanner banner;
    banner.message = QString(QStringLiteral("Sehr lange Meldung ")).repeated(20);
    banner.detail = QString(QStringLiteral("Detailzeile mit vielen Wörtern ")).repeated(30);
    int dismissed = 0;
    FallbackToastView toast(banner, [&] { ++dismissed; });
    // Asks for 900 so that the limit of 520 has something to hold back. The second resize then
    // takes the height for the width the toast really got.
    toast.resize(900, 200);
    toast.resize(toast.width(), toast.heightForWidth(toast.width()));
    toast.show();
    EXPECT_LE(toast.width(), 520);
    for (const QLabel* label : {toast.messageLabel(), toast.detailLabel()}) {
        EXPECT_TRUE(label->wordWrap());
        // Each label must be at least as high as its wrapped text needs at its present width.
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "nothing cut off below";
    }
    EXPECT_EQ(toast.detailLabel()->text(), *banner.detail);
    EXPECT_TRUE(toast.accessibleDescription().endsWith(*banner.detail));
    // A banner without an action gets no button at all, not a hidden one.
    EXPECT_EQ(toast.actionButton(), nullptr);
    EXPECT_EQ(toast.closeButton()->accessibleName(), QString::fromUtf8("Meldung schließen"));
    QTest::mouseClick(toast.closeButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Has to be in place before the first test paints anything.
    wf::test::failOnPainterWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
