#include "support/AccessibilityWalk.h"

#include <QApplication>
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
    clickOnly->setFocusPolicy(Qt::ClickFocus);
    auto* tooltipOnly = new QPushButton(&window);
    tooltipOnly->setToolTip(QStringLiteral("Kopieren"));
    layout->addWidget(named);
    layout->addWidget(unnamed);
    layout->addWidget(clickOnly);
    layout->addWidget(tooltipOnly);
    window.show();

    const QStringList problems = wf::test::tabAndNameProblems(&window);
    EXPECT_EQ(problems, QStringList{QStringLiteral("no accessible name: QLineEdit#field")});

    unnamed->setAccessibleName(QStringLiteral("Suche"));
    EXPECT_TRUE(wf::test::tabAndNameProblems(&window).isEmpty());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
