// Runs under scripts/with-desktop with a private session bus and the
// accessibility bus on it, as a desktop with a screen reader running: Qt's
// accessibility is on while the page and its rows are built. The history
// page's rows are list items of the named list, their rating buttons are
// named, and Tab walks every control of an opened row, also once more rows
// were loaded.
#include "UI/Components/SharedControlWidgets.h"
#include "UI/History/HistoryDesktopFixture.h"
#include "UI/History/HistoryLayerStack.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistoryRowLines.h"
#include "UI/History/HistorySection.h"
#include "support/AccessibilityBus.h"
#include "support/AccessibilityWalk.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace wf {
namespace {

class HistoryScreenReaderTest : public test::HistoryDesktopPageTest {
protected:
    void SetUp() override {
        test::HistoryDesktopPageTest::SetUp();
        // The rows must be built while a screen reader listens.
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000))
            << "the accessibility bus did not come up";
    }
};

// Every control inside `body` a keyboard user operates.
QList<QWidget*> controlsIn(QWidget* body) {
    QList<QWidget*> controls;
    for (QWidget* widget : body->findChildren<QWidget*>()) {
        if (widget->isVisible() && widget->isEnabled() && qobject_cast<QAbstractButton*>(widget) != nullptr) {
            controls << widget;
        }
    }
    return controls;
}

// The Tab stops of `page` from `row` up to the next row.
QList<QWidget*> stopsAfter(QWidget* page, HistoryRow* row) {
    const QList<QWidget*> stops = test::tabStops(page);
    QList<QWidget*> after;
    for (qsizetype i = stops.indexOf(row) + 1; i > 0 && i < stops.size(); ++i) {
        if (qobject_cast<HistoryRow*>(stops[i]) != nullptr) {
            break;
        }
        after << stops[i];
    }
    return after;
}

TEST_F(HistoryScreenReaderTest, RowsAreNamedItemsOfTheListAndTheirRatingIsNamed) {
    fill(30);
    const auto page = showPage();
    ASSERT_TRUE(test::showsRows(*page, 30));
    const QList<HistoryRow*> rows = page->section()->visibleRows();

    const QStringList problems = test::accessibleTreeProblems(page.get());
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    for (HistoryRow* row : rows) {
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("Texteditor: ") + row->model().view().text);
        QAccessibleInterface* list = item->parent();
        while (list != nullptr && list->role() != QAccessible::List) {
            list = list->parent();
        }
        ASSERT_NE(list, nullptr) << "a row outside a list";
        EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Verlauf"));
    }

    // The rating of a row the pointer or the keyboard came to: two named buttons.
    rows[2]->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(rows[2]->hasControls());
    RatingThumbsControl* thumbs = rows[2]->metaLine()->thumbs();
    EXPECT_EQ(test::announcedName(thumbs->thumbsUp()), QStringLiteral("Positiv bewerten"));
    EXPECT_EQ(test::announcedName(thumbs->thumbsDown()), QStringLiteral("Negativ bewerten"));
    const QStringList opened = test::accessibleTreeProblems(page.get());
    EXPECT_TRUE(opened.isEmpty()) << opened.join(QLatin1Char('\n')).toStdString();

    // No stop of the page goes without a name (a scroll area included).
    for (QWidget* stop : test::tabStops(page.get())) {
        EXPECT_FALSE(test::announcedName(stop).isEmpty()) << stop->metaObject()->className();
    }
}

TEST_F(HistoryScreenReaderTest, TabWalksEveryControlOfAnOpenedRowAlsoAfterLoadingMore) {
    fill(150);
    const auto page = showPage();
    HistorySection* section = page->section();
    ASSERT_TRUE(test::showsRows(*page, 100));
    QList<HistoryRow*> rows = section->visibleRows();
    HistoryRow* row = rows[3]; // "Diktat 3": layers to open

    // Return on the row opens its layers; Tab goes from the row into them.
    row->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row, Qt::Key_Return);
    auto* stack = row->findChild<HistoryLayerStack*>();
    ASSERT_NE(stack, nullptr);
    QApplication::processEvents();
    const QList<QWidget*> controls = controlsIn(stack);
    ASSERT_FALSE(controls.isEmpty());
    const auto walksAll = [&](const char* when) {
        const QList<QWidget*> after = stopsAfter(page.get(), row);
        for (QWidget* control : controls) {
            EXPECT_TRUE(after.contains(control)) << when << ": " << control->metaObject()->className() << " "
                                                 << test::announcedName(control).toStdString();
            EXPECT_FALSE(test::announcedName(control).isEmpty()) << control->metaObject()->className();
        }
    };
    walksAll("opened");
    // Tab by Tab, as the user does, from the row through the body.
    row->setFocus(Qt::TabFocusReason);
    QList<QWidget*> reached;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr || !stack->isAncestorOf(focused)) {
            break;
        }
        reached << focused;
    }
    for (QWidget* control : controls) {
        EXPECT_TRUE(reached.contains(control)) << control->metaObject()->className();
    }

    // The next page of rows chains the rows anew: the body stays behind its row.
    QTest::mouseClick(section->loadMoreButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([section] { return section->visibleRows().size() == 150; }, 5000));
    walksAll("after loading more");
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    return wf::test::runTestsOnAccessibilityBus(argc, argv);
}
