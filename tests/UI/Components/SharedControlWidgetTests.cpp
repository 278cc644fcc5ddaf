/*
 * Shows the shared controls in real windows and checks what Qt makes of them: sizes and wrapped
 * text, clicks and keys, focus, and colours under many palettes. Host lays a single widget out at
 * a given width for the size tests. The colour tests take their palettes from one table through
 * paletteOf() and measure contrast, mostly against 3:1 for shapes and captions. The application
 * palette is shared by the whole process, so tests that switch it save it first and set it back at
 * the end.
 */
#include "UI/Components/KeyboardFocus.h"
#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControlWidgets.h"
#include "UI/Components/StatCard.h"
#include "UI/Components/SymbolIcons.h"
#include "UI/Components/TileColumnsLayout.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

namespace wf {
namespace {

// Lays `child` out in a window of the given width and shows it.
struct Host {
    // Adding the child to the layout makes this window its parent, so callers create it with new
    // and leave the deletion to Host.
    QWidget window;
    explicit Host(QWidget* child, int width) {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(child);
        // The stretch takes up the spare height of the 600 px window, so the child keeps the
        // height it asks for. Without it the child could be pulled taller, and the height checks
        // would say little.
        column->addStretch();
        window.resize(width, 600);
        window.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

TEST(InlineNoticeWidget, LongTextWrapsAndIsNeverCutInEitherStyle) {
    // Repeated so that the text needs well over three lines at 320 px.
    const QString text =
        QString(QStringLiteral("Das aktive Backend nutzt das Wörterbuch nicht im Prompt. ")).repeated(8);
    for (const auto style : {InlineNotice::Style::banner, InlineNotice::Style::pill}) {
        auto* notice = new InlineNotice(style, text);
        Host host(notice, 320);
        const QLabel* label = notice->label();
        EXPECT_TRUE(label->wordWrap());
        std::cerr << "notice " << notice->width() << "x" << notice->height() << " label " << label->width()
                  << "x" << label->height() << " hfw " << notice->heightForWidth(notice->width())
                  << " hashfw " << notice->hasHeightForWidth() << "\n";
        // The label got the height its wrapped text needs, and the notice grew with it.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // Rules out a label that stayed on few lines: the check before it compares the label with
        // its own demand and would also pass for a short text.
        EXPECT_GT(label->height(), 3 * label->fontMetrics().height());
        EXPECT_GE(notice->height(), label->geometry().bottom());
        EXPECT_LE(notice->width(), 320);
    }
}

// A text shown on at most a few lines: whole while it fits, else its last
// line ends with "…" and stands inside the label; the label asks for no more
// than those lines; the whole text stays its text. The statistics card's
// subtitle is one.
TEST(LineLimitedLabelWidget, ACutTextEndsWithAnEllipsisOnItsLastLine) {
    const QString longText = QStringLiteral(
        "Zuletzt in org.gnome.TextEditor, org.mozilla.firefox und org.kde.kate diktiert, dazu in "
        "vielen weiteren Programmen mit langen Namen");
    // Each maker returns the widget to lay out and the label to examine. For the card the label
    // sits inside it; for the plain label both are the same object.
    const auto cardLabel = [&](const QString& text) {
        auto* card =
            new StatCard(QStringLiteral("app.badge"), QStringLiteral("Apps"), QStringLiteral("3"), text);
        return std::pair<QWidget*, QLabel*>(card, card->subtitleLabel());
    };
    const auto plainLabel = [&](const QString& text) {
        auto* label = new LineLimitedLabel(2);
        label->setText(text);
        return std::pair<QWidget*, QLabel*>(label, label);
    };
    struct Case {
        const char* name;
        std::function<std::pair<QWidget*, QLabel*>(const QString&)> make;
        int width;
    };
    // The same long text meets narrow labels and a very wide one, and the short text runs through
    // each case too, so both the cut and the uncut branch are covered.
    for (const Case& c :
         {Case{"a card's subtitle", cardLabel, 200}, Case{"a label of two lines", plainLabel, 180},
          Case{"a wide label", plainLabel, 2000}}) {
        for (const QString& text : {longText, QStringLiteral("kurz")}) {
            SCOPED_TRACE(std::string(c.name) + ": " + text.toStdString());
            const auto [widget, label] = c.make(text);
            Host host(widget, c.width);
            // The cast gives access to the shown lines and also proves that the card's subtitle
            // really is a line-limited label.
            auto* limited = dynamic_cast<LineLimitedLabel*>(label);
            ASSERT_NE(limited, nullptr);
            const QStringList lines = limited->shownLines();
            const QFontMetrics metrics(label->font());
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_LE(lines.size(), 2);
            EXPECT_EQ(label->text(), text) << "the whole text";
            // Works out independently of the label whether the text must be cut: it is wrapped at
            // the label's width with practically unlimited height, and more than two line spacings
            // means it does not fit. No case states its result in advance, because that depends on
            // the font.
            const bool cut =
                metrics
                    .boundingRect(QRect(0, 0, label->contentsRect().width(), 100000), Qt::TextWordWrap, text)
                    .height() > 2 * metrics.lineSpacing();
            EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), cut) << lines.join(u'|').toStdString();
            // Wrapping drops the space at a line break, so joining with one space restores the
            // text. This holds because both texts contain single spaces only.
            if (!cut) {
                EXPECT_EQ(lines.join(u' '), text);
            }
            for (const QString& line : lines) {
                EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width())
                    << line.toStdString();
            }
            EXPECT_GE(label->height(), static_cast<int>(lines.size()) * metrics.lineSpacing())
                << "every shown line has its room";
            // Two pixels of tolerance on top of the two lines; a third line would exceed them.
            EXPECT_LE(label->heightForWidth(label->width()), 2 * metrics.lineSpacing() + 2);
        }
    }
}

// Compares the right edge of the content in two banners of 400 px. QRect::right() is the last
// pixel inside, hence the extra 1: without a trailing widget the content ends at 400 - 8 - 1 =
// 391, and with one it leaves 8 free pixels before that widget.
TEST(SettingsBannerShellWidget, ContentTakesTheRemainingWidthWithOrWithoutTrailing) {
    auto* bare = new SettingsBannerShell(Palette::blue, QStringLiteral("info.circle.fill"),
                                         new QLabel("Inhalt"), nullptr);
    Host bareHost(bare, 400);
    auto* trailing = new QToolButton;
    trailing->setText(QStringLiteral("Laden"));
    auto* withTrailing = new SettingsBannerShell(Palette::blue, QStringLiteral("info.circle.fill"),
                                                 new QLabel("Inhalt"), trailing);
    Host trailingHost(withTrailing, 400);
    // 8 points of margin, the symbol, 8 points of spacing, then the content to the margin.
    EXPECT_EQ(bare->content()->geometry().right(), 400 - 8 - 1);
    EXPECT_EQ(withTrailing->content()->geometry().right(), trailing->geometry().left() - 8 - 1);
}

// Goes through all the steps of a rating by clicks: set, switch sides, clear. Value, symbol and
// accessible description are compared along the way, since each of them could lag behind the
// others.
TEST(RatingThumbsWidget, ClicksToggleAndTheAccessibleValueFollows) {
    RatingThumbsControl thumbs;
    thumbs.show();
    std::vector<std::optional<int>> reported;
    QObject::connect(&thumbs, &RatingThumbsControl::valueChanged,
                     [&](std::optional<int> v) { reported.push_back(v); });
    EXPECT_EQ(thumbs.accessibleName(), QStringLiteral("Bewertung"));
    EXPECT_EQ(thumbs.accessibleDescription(), QStringLiteral("Keine Bewertung"));
    EXPECT_EQ(thumbs.thumbsDown()->toolTip(), QStringLiteral("Negativ bewerten"));
    EXPECT_EQ(thumbs.thumbsUp()->toolTip(), QStringLiteral("Positiv bewerten"));

    QTest::mouseClick(thumbs.thumbsUp(), Qt::LeftButton);
    EXPECT_EQ(thumbs.value(), 1);
    // The object name carries the name of the symbol shown, so the filled and the empty thumb can
    // be told apart without comparing pixels.
    EXPECT_EQ(thumbs.thumbsUp()->objectName(), QStringLiteral("hand.thumbsup.fill"));
    EXPECT_EQ(thumbs.accessibleDescription(), QStringLiteral("Positiv bewertet"));

    QTest::mouseClick(thumbs.thumbsDown(), Qt::LeftButton);
    EXPECT_EQ(thumbs.value(), -1);
    EXPECT_EQ(thumbs.thumbsUp()->objectName(), QStringLiteral("hand.thumbsup"));
    EXPECT_EQ(thumbs.thumbsDown()->objectName(), QStringLiteral("hand.thumbsdown.fill"));

    QTest::mouseClick(thumbs.thumbsDown(), Qt::LeftButton);
    EXPECT_EQ(thumbs.value(), std::nullopt);
    EXPECT_EQ(thumbs.accessibleDescription(), QStringLiteral("Keine Bewertung"));
    // Compared before setValue() is called below, so the list covers exactly the three clicks.
    // Clearing is reported too, as nullopt.
    EXPECT_EQ(reported, (std::vector<std::optional<int>>{1, -1, std::nullopt}));

    // A stored value of 2 shows both thumbs empty; a click replaces it.
    thumbs.setValue(2);
    EXPECT_EQ(thumbs.accessibleDescription(), QStringLiteral("Keine Bewertung"));
    EXPECT_EQ(thumbs.thumbsUp()->objectName(), QStringLiteral("hand.thumbsup"));
    // The name alone would not show that a picture was found for it.
    EXPECT_FALSE(thumbs.thumbsUp()->icon().isNull());
    QTest::mouseClick(thumbs.thumbsUp(), Qt::LeftButton);
    EXPECT_EQ(thumbs.value(), 1);
}

// isVisible() is only true inside a shown parent, so the field is shown before the first check.
// Otherwise the clear button would count as hidden whatever the text.
TEST(ClearableSearchFieldWidget, ClearButtonShowsWithTextAndEmptiesTheField) {
    ClearableSearchField search(QStringLiteral("Suchen"));
    search.resize(300, 30);
    search.show();
    EXPECT_EQ(search.field()->placeholderText(), QStringLiteral("Suchen"));
    EXPECT_FALSE(search.clearButton()->isVisible());
    QTest::keyClicks(search.field(), QStringLiteral("a"));
    EXPECT_TRUE(search.clearButton()->isVisible());
    EXPECT_EQ(search.clearButton()->toolTip(), QStringLiteral("Suchfeld leeren"));
    // It sits inside the field, at its trailing end.
    EXPECT_GT(search.clearButton()->x(), search.field()->width() / 2);
    QTest::mouseClick(search.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(search.field()->text().isEmpty());
    EXPECT_FALSE(search.clearButton()->isVisible());
}

} // namespace
// Follows the focus through one window the way the keyboard does: from the line edit to the flat
// button by Tab, and on by Tab again. The guards are installed on the application, not on the
// single widgets.
TEST(InputGuards, AFlatButtonShowsTheFocusAndTakesReturnAComboBoxLeavesTheWheel) {
    installInputGuards(qApp);
    installInputGuards(qApp); // once is enough
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* flat = new QPushButton(QStringLiteral("Hotkey ändern…"), &window);
    flat->setFlat(true);
    auto* combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("eins"), QStringLiteral("zwei")});
    column->addWidget(field);
    column->addWidget(flat);
    column->addWidget(combo);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A combo box accepts focus from the wheel by default. StrongFocus keeps Tab and click but
    // leaves the wheel out.
    EXPECT_EQ(combo->focusPolicy(), Qt::StrongFocus) << "the wheel gives no focus";

    QSignalSpy clicked(flat, &QPushButton::clicked);
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(flat->hasFocus());
    EXPECT_FALSE(flat->isFlat()) << "framed while focused";
    QTest::keyClick(flat, Qt::Key_Return);
    QTest::keyClick(flat, Qt::Key_Enter);
    // One click for each of the two keys, although the guards were installed twice.
    EXPECT_EQ(clicked.count(), 2);
    QTest::keyClick(flat, Qt::Key_Tab);
    EXPECT_TRUE(flat->isFlat()) << "flat again without the focus";
    // The key is sent to the button directly, so the count that stays at 2 shows that a disabled
    // button does not react to Return.
    flat->setEnabled(false);
    flat->setFocus();
    QTest::keyClick(flat, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 2);
}

TEST(Segments, TheCheckedSegmentStandsOutInLightAndDarkPalettes) {
    // Kept so that the tests after this one run in the palette they would have had. The checks
    // here don't end the test early, so the last line is reached even after a failure.
    const QPalette original = QApplication::palette();
    QPalette dark(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    std::vector<QPushButton*> segments;
    for (const char* label : {"Unten", "Oben"}) {
        auto* segment = new QPushButton(QString::fromLatin1(label), &window);
        segment->setCheckable(true);
        // Called before the button is checked or shown: the colours have to follow the later
        // change of state and of palette by themselves.
        markAsSegment(segment);
        markAsSegment(segment); // once is enough
        row->addWidget(segment);
        segments.push_back(segment);
    }
    segments[0]->setChecked(true);
    window.show();
    // The segments are the same objects in both rounds, so colours taken once when they were
    // marked would fail in the second one. Events are processed so that the buttons have received
    // the new palette before it is read.
    for (const QPalette& palette : {original, dark}) {
        QApplication::setPalette(palette);
        QApplication::processEvents();
        // The button's own palette is read, not the application's, because that is where the fill
        // of a segment is set.
        const QColor checked = segments[0]->palette().color(QPalette::Button);
        const QColor unchecked = segments[1]->palette().color(QPalette::Button);
        EXPECT_EQ(checked, palette.color(QPalette::Highlight));
        // The palette's own highlighted text where it reads on the fill as
        // body text must (white on this blue does not: black then).
        const QColor text = segments[0]->palette().color(QPalette::ButtonText);
        EXPECT_GE(contrastRatio(text, checked), 4.5) << text.name().toStdString();
        // With the dark palette this condition is false: white on its highlight reaches only about
        // 3.96, so only the 4.5 above applies to the text there.
        if (contrastRatio(palette.color(QPalette::HighlightedText), checked) >= 4.5) {
            EXPECT_EQ(text, palette.color(QPalette::HighlightedText));
        }
        EXPECT_EQ(unchecked, palette.color(QPalette::Button));
        EXPECT_NE(checked, unchecked);
    }
    // The buttons belong to no exclusive group, so both states are changed by hand. The dark
    // palette was the last one set in the loop and is still in use, which is why its colours are
    // expected.
    segments[1]->setChecked(true);
    segments[0]->setChecked(false);
    EXPECT_EQ(segments[1]->palette().color(QPalette::Button), dark.color(QPalette::Highlight));
    EXPECT_EQ(segments[0]->palette().color(QPalette::Button), dark.color(QPalette::Button));
    QApplication::setPalette(original);
}

// Palettes of common dark and light desktops, and ones whose highlight is
// (nearly) the button colour: the checked segment stays apart from the
// others, and its text stays readable on it.
TEST(Segments, TheCheckedSegmentKeepsItsContrastInEveryPalette) {
    // A palette reduced to the three colours that matter for a checked segment; the button colour
    // is used for the window as well.
    struct Case {
        const char* name;
        QColor button;
        QColor highlight;
        QColor highlightedText;
    };
    const Case cases[] = {
        {"fusion light", QColor(0xef, 0xef, 0xef), QColor(0x30, 0x8c, 0xc6), Qt::white},
        {"dark blue", QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x82, 0xda), Qt::white},
        {"dark, deep highlight", QColor(0x35, 0x35, 0x35), QColor(0x15, 0x53, 0x9e), Qt::white},
        {"dark, slate", QColor(0x31, 0x36, 0x3b), QColor(0x3d, 0xae, 0xe9), QColor(0xfc, 0xfc, 0xfc)},
        {"dark, grey highlight", QColor(0x44, 0x44, 0x44), QColor(0x4a, 0x4a, 0x4a), Qt::white},
        {"black", Qt::black, Qt::black, Qt::white},
        {"light, pale highlight", QColor(0xef, 0xef, 0xef), QColor(0xcc, 0xe4, 0xf7), Qt::black},
        {"white", Qt::white, Qt::white, Qt::black},
    };
    // The fill has to stand out from the unchecked buttons with at least 3:1, and the text from
    // the fill with at least 4.5:1. Where highlight and button are the same, as in the black and
    // white rows, their ratio is 1, so another fill has to be found.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette palette(c.button, c.button);
        palette.setColor(QPalette::Highlight, c.highlight);
        palette.setColor(QPalette::HighlightedText, c.highlightedText);
        const SegmentColors colors = checkedSegmentColors(palette, QPalette::Active);
        EXPECT_GE(contrastRatio(colors.fill, c.button), 3.0) << colors.fill.name().toStdString();
        EXPECT_GE(contrastRatio(colors.text, colors.fill), 4.5) << colors.text.name().toStdString();
        // For example "dark blue": highlight against button gives about 3.1, so the highlight must
        // be used unchanged. For "dark, grey highlight" it is about 1.1, and only the two limits
        // above apply.
        if (contrastRatio(c.highlight, c.button) >= 3.0) {
            EXPECT_EQ(colors.fill, c.highlight) << "a highlight that stands apart is kept";
        }
    }
    // Pins the measure that the other checks rely on: 21 is the largest ratio, 1.05 / 0.05, and
    // equal colours give 1.
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0, 1e-9);
}

// Window colours of light and dark desktops, with their highlight.
struct WindowPalette {
    const char* name;
    QColor window;
    QColor base;
    QColor highlight;
};
// The first row must remain the light one. Two tests take it by its index: one as the palette a
// card is built in, the other for the grey that symbols keep.
const WindowPalette kWindowPalettes[] = {
    {"fusion light", QColor(0xef, 0xef, 0xef), Qt::white, QColor(0x30, 0x8c, 0xc6)},
    {"dark blue", QColor(0x35, 0x35, 0x35), QColor(0x1e, 0x1e, 0x1e), QColor(0x2a, 0x82, 0xda)},
    {"dark, deep highlight", QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a), QColor(0x15, 0x53, 0x9e)},
    {"dark, slate", QColor(0x31, 0x36, 0x3b), QColor(0x23, 0x26, 0x29), QColor(0x3d, 0xae, 0xe9)},
    {"black", Qt::black, Qt::black, QColor(0x1a, 0x3a, 0x6a)},
    {"white", Qt::white, Qt::white, QColor(0xcc, 0xe4, 0xf7)},
};

// The constructor derives a full palette from the button and the window colour, here the same one.
// Base and highlight are set afterwards so that they replace the derived values.
QPalette paletteOf(const WindowPalette& c) {
    QPalette palette(c.window, c.window);
    palette.setColor(QPalette::Base, c.base);
    palette.setColor(QPalette::Highlight, c.highlight);
    return palette;
}

// The badges ("Eigenes" in the accent colour, "Eingebaut" in grey) and the
// bundled symbols (🗑, ›) keep 3:1 on the colours they stand on.
TEST(Contrast, BadgesAndSymbolsStandApartInEveryPalette) {
    for (const WindowPalette& c : kWindowPalettes) {
        SCOPED_TRACE(c.name);
        const QPalette palette = paletteOf(c);
        for (const PaletteColor& tint : {ControlColors::accent, ControlColors::secondary, Palette::green}) {
            // The text is measured against the fill laid over the window colour, as that mixture
            // is what stands behind it when the fill is translucent.
            const BadgeColors colors = badgeColors(tint, palette);
            EXPECT_GE(contrastRatio(colors.text, over(colors.fill, c.window)), 3.0)
                << colors.text.name().toStdString();
        }
        // One tint has to serve both backgrounds, the window and the base colour of lists and
        // fields, and in the dark rows these can differ.
        const QColor tint = symbolTint(palette);
        EXPECT_GE(contrastRatio(tint, c.window), 3.0) << tint.name().toStdString();
        EXPECT_GE(contrastRatio(tint, c.base), 3.0) << tint.name().toStdString();
    }
    // The symbols' own grey where it reads: a light palette keeps its look.
    EXPECT_EQ(symbolTint(paletteOf(kWindowPalettes[0])), QColor(0x6b, 0x6b, 0x6b));
}

// A statistic card built in one palette: its caption and its footnote read
// on the card and the window in every palette the desktop switches to.
TEST(Contrast, CardCaptionsFollowThePaletteTheyAreShownIn) {
    const QPalette original = QApplication::palette();
    // The card is built in the light palette on purpose. Caption colours fixed at that moment
    // would be too dark once the loop reaches the dark rows.
    QApplication::setPalette(paletteOf(kWindowPalettes[0]));
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* card = new StatCard(QStringLiteral("waveform"), QStringLiteral("Diktate"), QStringLiteral("3.382"),
                              QStringLiteral("Ø 48 / Tag"), &window);
    column->addWidget(card);
    window.show();
    for (const WindowPalette& c : kWindowPalettes) {
        SCOPED_TRACE(c.name);
        // The card is not rebuilt between the rounds. The change reaches it through events, so
        // these are processed before its labels are read.
        QApplication::setPalette(paletteOf(c));
        QApplication::processEvents();
        for (const QLabel* label : {card->titleLabel(), card->subtitleLabel()}) {
            // The colour the label itself paints with, which may differ from the window text of
            // the application palette.
            const QColor text = label->palette().color(QPalette::WindowText);
            EXPECT_GE(contrastRatio(text, c.window), 3.0)
                << label->text().toStdString() << " " << text.name().toStdString();
            EXPECT_GE(contrastRatio(text, c.base), 3.0)
                << label->text().toStdString() << " " << text.name().toStdString();
        }
    }
    QApplication::setPalette(original);
}

// Four tiles of 170 px at the least, 16 px apart: four across where they
// fit, else two rows of two (never three and one), else one column; the
// rows take the height of their tallest tile and the layout reports it.
TEST(TileColumns, FourTilesTakeFourTwoOrOneColumns) {
    QWidget row;
    auto* layout = new TileColumnsLayout(&row);
    QList<QWidget*> tiles;
    for (int i = 0; i < 4; ++i) {
        auto* tile = new QWidget(&row);
        // Heights of 60, 70, 80 and 90 px: the last tile is the tallest and also stands in the
        // last row for each number of columns, so its lower edge marks the end of the layout.
        tile->setMinimumSize(170, 60 + 10 * i);
        layout->addWidget(tile);
        tiles << tile;
    }
    // The widths lie on the limits: 728 px just holds four tiles, and 727 gives two. At 542 three
    // tiles would fit, yet two columns are expected. 356 just holds two, and 355 leaves one.
    const struct {
        int width;
        int columns;
    } cases[] = {{4 * 170 + 3 * 16, 4},
                 {4 * 170 + 3 * 16 - 1, 2},
                 {3 * 170 + 2 * 16, 2},
                 {2 * 170 + 16, 2},
                 {2 * 170 + 15, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(layout->columnsFor(c.width), c.columns);
        // The row gets exactly the height the layout asks for at this width, so a wrong answer
        // shows up as a tile that ends elsewhere.
        row.resize(c.width, layout->heightForWidth(c.width));
        row.show();
        QApplication::processEvents();
        // Rounded up: four columns give 7 / 4 = 1 row, two give 5 / 2 = 2, and one gives 4 / 1 =
        // 4.
        const int rows = (4 + c.columns - 1) / c.columns;
        for (int i = 0; i < 4; ++i) {
            // Tiles fill row by row, all as wide as the first and 16 px apart. With 356 px and two
            // columns, tiles 1 and 3 both start at 170 + 16 = 186. The right edge is only bounded,
            // because 727 px leave 711 for two tiles, which can't be halved evenly.
            EXPECT_EQ(tiles[i]->x(), (i % c.columns) * (tiles[0]->width() + 16)) << i;
            EXPECT_LE(tiles[i]->geometry().right(), c.width - 1) << i;
        }
        EXPECT_EQ(tiles[3]->geometry().bottom() + 1, layout->heightForWidth(c.width));
        EXPECT_EQ(tiles[0]->y() == tiles[3]->y(), rows == 1);
    }
    // A hidden tile gives its place up.
    tiles[3]->hide();
    // The same 542 px that gave four tiles two columns now hold three across, as three tiles fill
    // that row completely.
    EXPECT_EQ(layout->columnsFor(3 * 170 + 2 * 16), 3);
}

// The icons are drawn in the tint of the palette in use when they are drawn.
TEST(Contrast, BundledSymbolsFollowThePalette) {
    const QPalette original = QApplication::palette();
    for (const WindowPalette& c : kWindowPalettes) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(paletteOf(c));
        // The icon is requested again after each palette change and drawn at 48 px, large enough
        // to leave fully covered pixels inside its strokes.
        const QImage image = SymbolIcons::bundledIcon(QStringLiteral("trash")).pixmap(48, 48).toImage();
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Pixels at the edges are partly transparent and mix with whatever lies below, so
                // only the solid ones show the tint itself.
                if (pixel.alpha() == 255) {
                    ++opaque;
                    ASSERT_GE(contrastRatio(pixel, c.window), 3.0) << pixel.name().toStdString();
                }
            }
        }
        // Without this an empty picture would pass, since the contrast check runs only for solid
        // pixels.
        EXPECT_GT(opaque, 20);
    }
    QApplication::setPalette(original);
}

// A default button shows that it is the default by its fill; while the
// focus is elsewhere it is drawn as an ordinary button in the same colours,
// without the style's default frame (which looks like the focus frame).
TEST(DefaultAction, TheDefaultButtonLooksFocusedOnlyWithTheFocus) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* other = new QPushButton(QStringLiteral("Abbrechen"), &window);
    auto* chosen = new QPushButton(QStringLiteral("Erneut versuchen"), &window);
    // The reference for the comparison at the end: same text, but not marked as the default.
    auto* plain = new QPushButton(QStringLiteral("Erneut versuchen"), &window);
    row->addWidget(other);
    row->addWidget(chosen);
    row->addWidget(plain);
    markAsDefaultAction(chosen);
    // With the same palette on both buttons, a difference in the pictures can only come from the
    // way the default button is drawn.
    plain->setPalette(chosen->palette());
    EXPECT_TRUE(chosen->isDefault());
    const SegmentColors colors = checkedSegmentColors(QApplication::palette(), QPalette::Active);
    // The default action takes the fill that a checked segment gets, so both follow the same
    // contrast rules.
    EXPECT_EQ(chosen->palette().color(QPalette::Active, QPalette::Button), colors.fill);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A widget only has the focus while its window is active, so the window is activated and the
    // focus awaited before the pictures are taken.
    window.activateWindow();
    other->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
    // Pictures of different size are never equal, so the reference takes the size of the marked
    // button.
    plain->resize(chosen->size());
    EXPECT_EQ(chosen->grab().toImage(), plain->grab().toImage()) << "no default frame while unfocused";
}

} // namespace wf

// The widgets, the palette switches and the input guards all use the one application object, so it
// is created before the tests run.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
