#include "UI/Components/SharedControlWidgets.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace wf {
namespace {

// Lays `child` out in a window of the given width and shows it.
struct Host {
    QWidget window;
    explicit Host(QWidget* child, int width) {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(child);
        column->addStretch();
        window.resize(width, 600);
        window.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

TEST(InlineNoticeWidget, LongTextWrapsAndIsNeverCutInEitherStyle) {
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
        EXPECT_GT(label->height(), 3 * label->fontMetrics().height());
        EXPECT_GE(notice->height(), label->geometry().bottom());
        EXPECT_LE(notice->width(), 320);
    }
}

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
    EXPECT_EQ(thumbs.thumbsUp()->objectName(), QStringLiteral("hand.thumbsup.fill"));
    EXPECT_EQ(thumbs.accessibleDescription(), QStringLiteral("Positiv bewertet"));

    QTest::mouseClick(thumbs.thumbsDown(), Qt::LeftButton);
    EXPECT_EQ(thumbs.value(), -1);
    EXPECT_EQ(thumbs.thumbsUp()->objectName(), QStringLiteral("hand.thumbsup"));
    EXPECT_EQ(thumbs.thumbsDown()->objectName(), QStringLiteral("hand.thumbsdown.fill"));

    QTest::mouseClick(thumbs.thumbsDown(), Qt::LeftButton);
    EXPECT_EQ(thumbs.value(), std::nullopt);
    EXPECT_EQ(thumbs.accessibleDescription(), QStringLiteral("Keine Bewertung"));
    EXPECT_EQ(reported, (std::vector<std::optional<int>>{1, -1, std::nullopt}));

    // A stored value of 2 shows both thumbs empty; a click replaces it.
    thumbs.setValue(2);
    EXPECT_EQ(thumbs.accessibleDescription(), QStringLiteral("Keine Bewertung"));
    EXPECT_EQ(thumbs.thumbsUp()->objectName(), QStringLiteral("hand.thumbsup"));
    EXPECT_FALSE(thumbs.thumbsUp()->icon().isNull());
    QTest::mouseClick(thumbs.thumbsUp(), Qt::LeftButton);
    EXPECT_EQ(thumbs.value(), 1);
}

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
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
