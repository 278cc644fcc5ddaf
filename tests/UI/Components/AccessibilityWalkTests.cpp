/*
 * Checks the helper that walks a window's controls and returns its findings as text: controls
 * without an accessible name, controls that Tab does not reach and, on request, controls reached
 * after one placed below them. Each test builds a small window, compares the exact messages, then
 * changes the controls and walks again to see the findings change.
 */
#include "support/AccessibilityWalk.h"

#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(AccessibilityWalk, ReportsUnreachableAndUnnamedControls) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* named = new QPushButton(QStringLiteral("Speichern"), &window);
    auto* unnamed = new QLineEdit(&window);
    unnamed->setObjectName(QStringLiteral("field"));
    auto* clickOnly = new QPushButton(QStringLiteral("Nur Maus"), &window);
    // ClickFocus accepts the mouse but leaves the control out of the Tab order.
    clickOnly->setFocusPolicy(Qt::ClickFocus);
    auto* tooltipOnly = new QPushButton(&window);
    // A button without text passes if it has a tooltip, so this one is missing from the expected
    // problems.
    tooltipOnly->setToolTip(QStringLiteral("Kopieren"));
    layout->addWidget(named);
    layout->addWidget(unnamed);
    layout->addWidget(clickOnly);
    layout->addWidget(tooltipOnly);
    window.show();

    const QStringList problems = wf::test::tabAndNameProblems(&window);
    EXPECT_EQ(problems, (QStringList{QStringLiteral("no accessible name: QLineEdit#field"),
                                     QStringLiteral("not in the Tab chain: QPushButton \"Nur Maus\"")}));

    unnamed->setAccessibleName(QStringLiteral("Suche"));
    clickOnly->setFocusPolicy(Qt::StrongFocus);
    EXPECT_TRUE(wf::test::tabAndNameProblems(&window).isEmpty());
}

TEST(AccessibilityWalk, AClickableCustomWidgetMustTakeTheFocusAndAGroupIsOneStop) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* card = new QWidget(&window);
    card->setObjectName(QStringLiteral("card"));
    card->setAccessibleName(QStringLiteral("Karte"));
    // A plain QWidget takes no focus by default. The pointing hand marks it as clickable, so being
    // out of Tab's reach counts as a problem.
    card->setCursor(Qt::PointingHandCursor);
    card->setMinimumSize(40, 20);
    auto* group = new QButtonGroup(&window);
    for (const char* label : {"Links", "Rechts"}) {
        auto* segment = new QPushButton(QString::fromLatin1(label), &window);
        segment->setCheckable(true);
        group->addButton(segment);
        layout->addWidget(segment);
    }
    group->buttons().front()->setChecked(true);
    // "Rechts" cannot be reached by Tab, but in an exclusive group one reachable button stands for
    // all of them, so only the card is reported.
    group->buttons().back()->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(card);
    window.show();

    EXPECT_EQ(wf::test::tabAndNameProblems(&window),
              QStringList{QStringLiteral("not in the Tab chain: QWidget#card")});
    card->setFocusPolicy(Qt::StrongFocus);
    EXPECT_TRUE(wf::test::tabAndNameProblems(&window).isEmpty());
    // Without exclusivity each button has to be reachable by itself, and "Rechts" is now reported.
    group->setExclusive(false);
    EXPECT_EQ(wf::test::tabAndNameProblems(&window),
              QStringList{QStringLiteral("not in the Tab chain: QPushButton \"Rechts\"")});
}

TEST(AccessibilityWalk, ReportsAControlReachedAfterOneBelowIt) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* top = new QPushButton(QStringLiteral("Oben"), &window);
    auto* bottom = new QPushButton(QStringLiteral("Unten"), &window);
    layout->addWidget(top);
    layout->addWidget(bottom);
    // A control built later but shown first, as a rebuilt card is.
    auto* rebuilt = new QPushButton(QStringLiteral("Neu"), &window);
    layout->insertWidget(1, rebuilt);
    window.show();

    EXPECT_TRUE(wf::test::tabAndNameProblems(&window).isEmpty()) << "not asked for";
    EXPECT_EQ(wf::test::tabAndNameProblems(&window, wf::test::ReadingOrder::checked)
                  .join(QLatin1Char('\n'))
                  .toStdString(),
              "Tab reaches QPushButton \"Neu\" after QPushButton \"Unten\" below it");
    // The pairs are set from top to bottom, each starting where the previous one ended, which
    // gives the chain Oben, Neu, Unten.
    QWidget::setTabOrder(top, rebuilt);
    QWidget::setTabOrder(rebuilt, bottom);
    EXPECT_TRUE(wf::test::tabAndNameProblems(&window, wf::test::ReadingOrder::checked).isEmpty());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
