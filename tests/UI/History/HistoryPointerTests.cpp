// Runs under scripts/with-desktop: the real pointer moved over the history
// page's rows (the display's own enter and leave events), over rows shown at
// first and rows of "Weitere 100 laden", whose controls are made as the
// pointer first comes to them, with rows opened and closed and the search
// typed in between.
#include "UI/Components/SharedControlWidgets.h"
#include "UI/History/HistoryDesktopFixture.h"
#include "UI/History/HistoryFilterBar.h"
#include "UI/History/HistoryListModel.h"
#include "UI/History/HistoryRow.h"
#include "UI/History/HistorySection.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <algorithm>

namespace wf {
namespace {

using HistoryPointerTest = test::HistoryDesktopPageTest;

// Scrolls the page until `widget`'s top stands in its view, then moves the
// display's pointer to `point` of `widget` and waits until the window has
// seen it there (the page may lay out rows it just added in between).
void pointTo(QScrollArea& page, QWidget* widget, QPoint point) {
    const bool there = QTest::qWaitFor(
        [&page, widget, point] {
            page.ensureWidgetVisible(widget, 0, 40);
            QApplication::processEvents();
            QTest::mouseMove(widget, point);
            return QCursor::pos() == widget->mapToGlobal(point);
        },
        3000);
    EXPECT_TRUE(there) << widget->metaObject()->className() << " " << point.x() << "," << point.y();
    QApplication::processEvents();
}

// The pointer across `row`: straight into its text (where the drawn text
// stands until the controls are made), out to its buttons, the meta line,
// then below it; the row counts as hovered while the pointer is on it.
void sweep(QScrollArea& page, HistoryRow* row) {
    // A row the list just made is laid out first.
    EXPECT_TRUE(QTest::qWaitFor([row] { return row->isVisible() && row->width() > 0; }, 3000))
        << row->model().view().text.toStdString();
    pointTo(page, row, QPoint(row->width() / 2, 4));
    // The part of the row inside the page's view.
    const QRect view(row->mapFrom(page.viewport(), QPoint(0, 0)), page.viewport()->size());
    const QRect inside = row->rect().intersected(view).adjusted(24, 20, -24, -20);
    const QPoint points[] = {
        {inside.left() + 80, inside.center().y()},  {inside.right() - 10, inside.top()},
        {inside.center().x(), inside.top() + 2},    {inside.left() + 40, inside.bottom()},
        {inside.center().x(), inside.center().y()},
    };
    for (const QPoint& point : points) {
        pointTo(page, row, point);
        EXPECT_TRUE(QTest::qWaitFor([row] { return row->isHovered(); }, 2000))
            << row->model().view().text.toStdString();
    }
    // Off the row, into the gap above it.
    pointTo(page, row, QPoint(row->width() / 2, -4));
}

TEST_F(HistoryPointerTest, ThePointerOverShownAndLoadedRowsOpeningThemAndSearching) {
    fill(260);
    const auto shown = showPage();
    test::OwningHistoryPage& page = *shown;
    HistorySection* section = page.section();
    ASSERT_EQ(section->visibleRows().size(), 100);
    ASSERT_LE(page.frameGeometry().bottom(), 800) << "the page leaves the screen";

    // "Weitere 100 laden" by the pointer.
    pointTo(page, section->loadMoreButton(), section->loadMoreButton()->rect().center());
    QTest::mouseClick(section->loadMoreButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([section] { return section->visibleRows().size() == 200; }, 5000));

    // Across the border of the two pages, both ways, some rows untouched.
    QList<HistoryRow*> rows = section->visibleRows();
    for (int i = 92; i < 112; ++i) {
        sweep(page, rows[i]);
    }
    for (int i = 140; i >= 60; i -= 7) {
        sweep(page, rows[i]);
    }

    // Open and close rows under the pointer.
    int opened = 0;
    for (int i : {99, 102, 105, 150}) {
        HistoryRow* row = rows[i];
        sweep(page, row);
        auto* expand = row->findChild<QToolButton*>(QStringLiteral("historyRowExpand"));
        if (expand == nullptr || !expand->isVisible()) {
            continue;
        }
        pointTo(page, expand, expand->rect().center());
        QTest::mouseClick(expand, Qt::LeftButton);
        ++opened;
        sweep(page, row);
        sweep(page, rows[i + 1]);
        pointTo(page, expand, expand->rect().center());
        QTest::mouseClick(expand, Qt::LeftButton);
        sweep(page, row);
    }
    EXPECT_GE(opened, 2);

    // Type a search: the list changes under the pointer.
    QLineEdit* search = section->filterBar()->searchField()->field();
    pointTo(page, search, search->rect().center());
    QTest::mouseClick(search, Qt::LeftButton);
    QTest::keyClicks(search, QStringLiteral("diktat 1"));
    // Diktat 1, 10 to 19 and 100 to 199.
    ASSERT_TRUE(QTest::qWaitFor([section] { return section->visibleRows().size() == 111; }, 5000))
        << section->visibleRows().size();
    rows = section->visibleRows();
    for (int i = 0; i < 12; ++i) {
        sweep(page, rows[i]);
    }
    pointTo(page, search, search->rect().center());
    QTest::mouseClick(search, Qt::LeftButton);
    QTest::keyClicks(search, QStringLiteral("5"));
    ASSERT_TRUE(QTest::qWaitFor([section] { return section->visibleRows().size() == 11; }, 5000))
        << section->visibleRows().size();
    for (HistoryRow* row : section->visibleRows()) {
        sweep(page, row);
    }

    // Back to the whole list.
    QTest::mouseClick(section->filterBar()->resetButton(), Qt::LeftButton);
    // Settled: the emptied search has passed its debounce and been applied.
    ASSERT_TRUE(QTest::qWaitFor(
        [section] {
            return section->model().debouncedSearchText().isEmpty() && !section->model().isComputing() &&
                   section->visibleRows().size() == 200;
        },
        5000))
        << section->visibleRows().size();
    for (HistoryRow* row : section->visibleRows()) {
        EXPECT_TRUE(row->isVisible());
    }
}

} // namespace
} // namespace wf

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
