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
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <tuple>

namespace wf {
namespace {

using HistoryPointerTest = test::HistoryDesktopPageTest;

// Where the window last saw the display's pointer: the global position of
// the last pointer move or entry the application delivered (also the moves
// no widget tracks, which still pass the application's filters).
class SeenPointer final : public QObject {
public:
    SeenPointer() { QCoreApplication::instance()->installEventFilter(this); }
    QPoint at() const { return at_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseMove) {
            at_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        } else if (event->type() == QEvent::Enter) {
            at_ = static_cast<QEnterEvent*>(event)->globalPosition().toPoint();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPoint at_{-1, -1};
};

SeenPointer* seenPointer() {
    static auto* seen = new SeenPointer;
    return seen;
}

// Lets the page finish laying out: a row opened, closed or added changes
// the heights of the layouts above it one pass after the other, and the
// page's scrolling with them. Done when `widget` and the page's content
// keep their places over a few passes.
void settle(QScrollArea& page, QWidget* widget) {
    const auto places = [&page, widget] {
        return std::make_tuple(widget->mapTo(&page, QPoint(0, 0)), widget->size(), page.widget()->size(),
                               page.verticalScrollBar()->value());
    };
    auto last = places();
    int still = 0;
    const bool settled = QTest::qWaitFor(
        [&] {
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
            const auto now = places();
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 3;
        },
        5000);
    EXPECT_TRUE(settled) << "the page kept moving";
}

// Scrolls the page until `widget`'s top stands in its view, moves the
// display's pointer to `point` of `widget` and waits until the window has
// seen the pointer there with `widget` still in that place: the pointer
// event is delivered where the test meant it, not to whatever a layout pass
// moved under the pointer while the event was on its way.
void pointTo(QScrollArea& page, QWidget* widget, QPoint point) {
    SeenPointer* seen = seenPointer();
    const bool there = QTest::qWaitFor(
        [&page, widget, point, seen] {
            page.ensureWidgetVisible(widget, 0, 40);
            settle(page, widget);
            const QPoint target = widget->mapToGlobal(point);
            if (seen->at() == target) {
                return true;
            }
            if (QCursor::pos() == target) {
                // Already there for the display (a move to where the pointer
                // stands makes no event): off by one and back.
                QCursor::setPos(target + QPoint(1, 0));
            }
            QTest::mouseMove(widget, point);
            // The display's events on their way to the window.
            (void)QTest::qWaitFor([seen, target] { return seen->at() == target; }, 500);
            return seen->at() == target && widget->mapToGlobal(point) == target;
        },
        5000);
    EXPECT_TRUE(there) << widget->metaObject()->className() << " " << point.x() << "," << point.y();
}

// The pointer across `row`: straight into its text (where the drawn text
// stands until the controls are made), out to its buttons, the meta line,
// then below it; the row counts as hovered while the pointer is on it.
void sweep(QScrollArea& page, HistoryRow* row) {
    // A row the list just made is laid out first.
    EXPECT_TRUE(QTest::qWaitFor([row] { return row->isVisible() && row->width() > 0; }, 3000))
        << row->model().view().text.toStdString();
    pointTo(page, row, QPoint(row->width() / 2, 4));
    // The part of the row inside the page's view, once the page is settled.
    settle(page, row);
    const QRect view(row->mapFrom(page.viewport(), QPoint(0, 0)), page.viewport()->size());
    const QRect inside = row->rect().intersected(view).adjusted(24, 20, -24, -20);
    const QPoint points[] = {
        {inside.left() + 80, inside.center().y()},  {inside.right() - 10, inside.top()},
        {inside.center().x(), inside.top() + 2},    {inside.left() + 40, inside.bottom()},
        {inside.center().x(), inside.center().y()},
    };
    for (const QPoint& point : points) {
        pointTo(page, row, point);
        // The window has seen the pointer on the row: it has had its entry.
        EXPECT_TRUE(row->isHovered())
            << row->model().view().text.toStdString() << " at " << point.x() << "," << point.y();
    }
    // Off the row, into the gap above it.
    pointTo(page, row, QPoint(row->width() / 2, -4));
}

TEST_F(HistoryPointerTest, ThePointerOverShownAndLoadedRowsOpeningThemAndSearching) {
    fill(260);
    const auto shown = showPage();
    test::OwningHistoryPage& page = *shown;
    HistorySection* section = page.section();
    ASSERT_TRUE(test::showsRows(page, 100));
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
