/*
 * Lets the keyboard walk lists of plain widgets: arrows move between rows and into a row's
 * controls, Escape returns to the row and Return opens it. makeRow, markList and markOpenedBody
 * leave dynamic properties on the widgets, and one application-wide filter and an accessibility
 * factory read them later. Tab stops at a row but passes by its own controls, while those of an
 * opened body stay in the Tab chain. chainRows and markOpenedBody put that chain in order, which
 * Qt otherwise keeps in order of creation.
 */
#include "UI/Components/ListKeyboard.h"

#include "UI/Components/KeyboardFocus.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <unordered_map>
#include <vector>

namespace wf::ListKeyboard {

namespace {

// These marks are the only link between the functions that set up a list and the filter and
// factory that act on it.
const char* const kRowProperty = "wfListRow";
const char* const kListProperty = "wfList";
const char* const kRoleProperty = "wfAccessibleRole";
const char* const kBodyProperty = "wfListRowBody";

// A widget announced with the role its property names.
class RoleAccessible final : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (role() == QAccessible::ListItem) {
            state.selectable = true;
            // A row has no selection apart from the focus, so the focused row is the one reported
            // as selected.
            state.selected = widget()->hasFocus();
        }
        return state;
    }
};

// Qt asks its installed factories for each object in need of an interface; null means this one
// does not apply and leaves the choice to the others.
QAccessibleInterface* roleFactory(const QString& /*className*/, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    const QVariant role = object->property(kRoleProperty);
    if (!role.isValid()) {
        return nullptr;
    }
    return new RoleAccessible(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
}

void installRoleFactory() {
    // A function-local static is initialised once, so repeated calls install the factory a single
    // time.
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    (void)installed;
}

bool takesTab(const QWidget* widget) {
    // StrongFocus and WheelFocus contain the TabFocus bit too, so the bit is tested, not the whole
    // value.
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// The row's own controls: Tab passes them by, a click still focuses them.
bool inOpenedBody(const QWidget* widget, const QWidget* row) {
    // The walk ends before `row` itself, so a body that contains the row does not count, only one
    // inside it.
    for (const QWidget* at = widget; at != nullptr && at != row; at = at->parentWidget()) {
        if (at->property(kBodyProperty).toBool()) {
            return true;
        }
    }
    return false;
}

// Safe to repeat, since a control already lowered no longer takes Tab. ClickFocus rather than
// NoFocus matters: controlsOf drops NoFocus widgets, so Left and Right could not reach them.
void keepControlsOffTab(QWidget* row) {
    for (QWidget* child : row->findChildren<QWidget*>()) {
        if (child->isWindow() || child->property(kRowProperty).isValid() || inOpenedBody(child, row)) {
            continue;
        }
        if (takesTab(child)) {
            child->setFocusPolicy(Qt::ClickFocus);
        }
    }
}

// The controls inside `row` in their chain order, ready for the keyboard.
std::vector<QWidget*> controlsOf(QWidget* row) {
    std::vector<QWidget*> controls;
    // The focus chain is a ring, so the walk ends when it comes back to the row. The rowOf test
    // leaves out controls that belong to a row nested in this one.
    for (QWidget* widget = row->nextInFocusChain(); widget != nullptr && widget != row;
         widget = widget->nextInFocusChain()) {
        if (row->isAncestorOf(widget) && widget->focusPolicy() != Qt::NoFocus && widget->isVisible() &&
            widget->isEnabled() && rowOf(widget) == row) {
            controls.push_back(widget);
        }
    }
    return controls;
}

QWidget* listOf(QWidget* row) {
    for (QWidget* widget = row->parentWidget(); widget != nullptr; widget = widget->parentWidget()) {
        if (widget->property(kListProperty).toBool()) {
            return widget;
        }
        if (widget->isWindow()) {
            break;
        }
    }
    // Without a marked list up to the window, the direct parent serves as the list, so sibling
    // rows still work with the arrows.
    return row->parentWidget();
}

// The visible rows of `row`'s list, top to bottom.
std::vector<QWidget*> rowsBeside(QWidget* row) {
    QWidget* list = listOf(row);
    std::vector<QWidget*> rows;
    if (list == nullptr) {
        return rows;
    }
    for (QWidget* widget : list->findChildren<QWidget*>()) {
        // findChildren searches at every depth; comparing listOf keeps out the rows of a list
        // nested within this one.
        if (widget->property(kRowProperty).isValid() && widget->isVisible() && listOf(widget) == list) {
            rows.push_back(widget);
        }
    }
    // findChildren follows the object tree, not the screen, so the rows are sorted by their top
    // edge in the list's coordinates.
    std::ranges::sort(rows, [list](const QWidget* a, const QWidget* b) {
        return a->mapTo(list, QPoint(0, 0)).y() < b->mapTo(list, QPoint(0, 0)).y();
    });
    return rows;
}

void focusAndShow(QWidget* widget, Qt::FocusReason reason) {
    widget->setFocus(reason);
    for (QWidget* parent = widget->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(parent)) {
            // Scrolls the nearest enclosing scroll area only, keeping 16 pixels free above or
            // below the widget.
            area->ensureWidgetVisible(widget, 0, 16);
            return;
        }
    }
}

// Keys handled on a row and on the controls inside it; text fields,
// pickers, sliders and lists inside a row keep their arrows.
bool arrowsBelongToRow(const QWidget* focused, const QWidget* row) {
    return focused == row || (qobject_cast<const QLineEdit*>(focused) == nullptr &&
                              qobject_cast<const QTextEdit*>(focused) == nullptr &&
                              qobject_cast<const QPlainTextEdit*>(focused) == nullptr &&
                              qobject_cast<const QComboBox*>(focused) == nullptr &&
                              qobject_cast<const QAbstractSpinBox*>(focused) == nullptr &&
                              qobject_cast<const QAbstractSlider*>(focused) == nullptr &&
                              qobject_cast<const QAbstractItemView*>(focused) == nullptr);
}

// Holds a row's open action as a child object of the row, so it goes when the row does; keysOf
// finds it by the object name set here.
class RowKeys final : public QObject {
public:
    RowKeys(QWidget* row, std::function<void()> open)
        : QObject(row)
        , row_(row)
        , open_(std::move(open)) {
        setObjectName(QStringLiteral("wf-list-row-keys"));
    }

    QWidget* row() const { return row_; }
    const std::function<void()>& open() const { return open_; }

private:
    QWidget* row_;
    std::function<void()> open_;
};

RowKeys* keysOf(QWidget* row) {
    return row->findChild<RowKeys*>(QStringLiteral("wf-list-row-keys"), Qt::FindDirectChildrenOnly);
}

// One filter for the application: the keys of every row, and the row's
// controls kept off Tab as they come.
class ListFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sees every event of the application, so those it has no use for leave before
        // any property is looked up.
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ChildAdded:
        case QEvent::LayoutRequest:
        case QEvent::Show:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            break;
        default:
            return false;
        }
        if (!watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::KeyPress:
            return keyPress(widget, static_cast<QKeyEvent*>(event));
        case QEvent::ChildAdded:
        case QEvent::LayoutRequest:
        case QEvent::Show:
            // ChildAdded arrives while the child may still be under construction, before its focus
            // policy is set. The later LayoutRequest, Show and FocusIn events repeat the pass and
            // catch what it missed.
            if (widget->property(kRowProperty).isValid()) {
                keepControlsOffTab(widget);
            }
            return false;
        case QEvent::FocusIn:
            if (widget->property(kRowProperty).isValid()) {
                keepControlsOffTab(widget);
                // Repaints on gaining the focus, as FocusOut does on losing it, so a row that
                // draws its focus stays up to date.
                widget->update();
            }
            return false;
        case QEvent::FocusOut:
            if (widget->property(kRowProperty).isValid()) {
                widget->update();
            }
            return false;
        default:
            return false;
        }
    }

private:
    static bool keyPress(QWidget* focused, QKeyEvent* event) {
        QWidget* row = rowOf(focused);
        // A key that a control ignores is sent on to its parents and passes this filter again for
        // each. Only the delivery to the focus widget counts, so one press acts once.
        if (row == nullptr || focused != QApplication::focusWidget()) {
            return false;
        }
        // Arrows and Enter on the numeric keypad carry KeypadModifier and must work like the
        // others; any real modifier leaves the key to someone else.
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (modifiers != Qt::NoModifier) {
            return false;
        }
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (!arrowsBelongToRow(focused, row)) {
                return false;
            }
            moveToRow(row, event->key() == Qt::Key_Down ? 1 : -1);
            // Taken even at either end of the list, where nothing moves, so the key does not go on
            // to a parent such as a scroll area.
            return true;
        case Qt::Key_Right:
        case Qt::Key_Left:
            if (!arrowsBelongToRow(focused, row)) {
                return false;
            }
            moveInside(row, focused, event->key() == Qt::Key_Right ? 1 : -1);
            return true;
        case Qt::Key_Escape:
            // On the row itself Escape passes through, so from a control in a dialog the first
            // press returns to the row and the next reaches the dialog.
            if (focused == row) {
                return false;
            }
            focusAndShow(row, Qt::OtherFocusReason);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (focused == row) {
                // A row with an empty action does not consume Return, nor does a focused control
                // inside the row, which handles the key in its own way.
                if (RowKeys* keys = keysOf(row); keys != nullptr && keys->open()) {
                    keys->open()();
                    return true;
                }
            }
            return false;
        default:
            return false;
        }
    }

    static void moveToRow(QWidget* row, int step) {
        const std::vector<QWidget*> rows = rowsBeside(row);
        const auto at = std::ranges::find(rows, row);
        if (at == rows.end()) {
            return;
        }
        // There is no wrap-around: with three rows, Down on the last gives index 3 and Up on the
        // first gives -1, and both are dropped. The index is signed so that -1 can be told apart.
        const auto index = static_cast<std::ptrdiff_t>(at - rows.begin()) + step;
        if (index >= 0 && index < static_cast<std::ptrdiff_t>(rows.size())) {
            focusAndShow(rows[static_cast<std::size_t>(index)], Qt::OtherFocusReason);
        }
    }

    static void moveInside(QWidget* row, QWidget* focused, int step) {
        const std::vector<QWidget*> controls = controlsOf(row);
        if (controls.empty()) {
            return;
        }
        // The row sits to the left of its controls: Right enters at the first one, Left does
        // nothing.
        if (focused == row) {
            if (step > 0) {
                focusAndShow(controls.front(), Qt::OtherFocusReason);
            }
            return;
        }
        const auto at = std::ranges::find(controls, focused);
        // With three controls, Left on the first gives -1 and goes back to the row, and Right on
        // the last gives 3 and stays put. A focused widget that is not among the controls leads to
        // the first one.
        const auto index =
            at == controls.end() ? 0 : static_cast<std::ptrdiff_t>(at - controls.begin()) + step;
        if (index < 0) {
            focusAndShow(row, Qt::OtherFocusReason);
        } else if (index < static_cast<std::ptrdiff_t>(controls.size())) {
            focusAndShow(controls[static_cast<std::size_t>(index)], Qt::OtherFocusReason);
        }
    }
};

void installFilter() {
    static const QString name = QStringLiteral("wf-list-keyboard");
    // The named child of the application marks the filter as installed; a second one would handle
    // every key twice. With no application yet there is nothing to install on.
    if (qApp == nullptr || qApp->findChild<QObject*>(name, Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* filter = new ListFilter(qApp);
    filter->setObjectName(name);
    qApp->installEventFilter(filter);
}

} // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    if (widget == nullptr) {
        return;
    }
    installRoleFactory();
    // Must be stored before an existing interface is dropped below, because roleFactory reads it
    // when the next one is made.
    widget->setProperty(kRoleProperty, static_cast<int>(role));
    // While a screen reader listens, any change to the widget (its name, a
    // child) may already have made its interface with the class's role, and
    // that one is kept: it goes, and the next query makes it anew.
    if (QAccessible::isActive()) {
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
            made != nullptr && made->role() != role) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        }
    }
}

// May be called again for the same row, to change its name or action.
void makeRow(QWidget* row, const QString& name, std::function<void()> open) {
    if (row == nullptr) {
        return;
    }
    installFilter();
    row->setProperty(kRowProperty, true);
    row->setFocusPolicy(Qt::StrongFocus);
    setAccessibleRole(row, QAccessible::ListItem);
    row->setAccessibleName(name);
    if (RowKeys* keys = keysOf(row)) {
        // Deleted at once, not later: while the old object lived, keysOf could still find it by
        // name and run the old action.
        delete keys;
    }
    new RowKeys(row, std::move(open));
    // The controls in the order the row shows them, before they leave Tab.
    chainTabOrderInLayout(row);
    keepControlsOffTab(row);
}

void markOpenedBody(QWidget* body) {
    if (body == nullptr) {
        return;
    }
    // Set before anything else, so that later passes of keepControlsOffTab leave the body's
    // controls on Tab, even if the body has no row yet.
    body->setProperty(kBodyProperty, true);
    QWidget* row = rowOf(body->parentWidget());
    if (row == nullptr) {
        return;
    }
    // Qt hangs new widgets at the end of the window's chain: the body's
    // controls go right behind the row's own, in the order the body shows
    // them, so Tab walks from the row into them and on to the next row.
    QWidget* anchor = row;
    // Follows the chain while it stays inside the row and remembers the last focusable widget
    // outside the body: for row, A, B, body the anchor is B, and without such controls it is the
    // row itself.
    for (QWidget* widget = row->nextInFocusChain(); widget != row && row->isAncestorOf(widget);
         widget = widget->nextInFocusChain()) {
        if (!body->isAncestorOf(widget) && widget != body && widget->focusPolicy() != Qt::NoFocus) {
            anchor = widget;
        }
    }
    const Qt::FocusPolicy policy = body->focusPolicy();
    // setTabOrder ignores a NoFocus widget, so the body takes Tab while it is linked. The old
    // policy returns at the end, so the body does not become a stop of its own.
    if (policy == Qt::NoFocus) {
        body->setFocusPolicy(Qt::TabFocus);
    }
    QWidget::setTabOrder(anchor, body);
    chainTabOrderInLayout(body);
    body->setFocusPolicy(policy);
}

void markList(QWidget* list, const QString& name) {
    if (list == nullptr) {
        return;
    }
    // listOf stops at this mark, which makes rows in different parents below `list` neighbours for
    // the arrows.
    list->setProperty(kListProperty, true);
    setAccessibleRole(list, QAccessible::List);
    list->setAccessibleName(name);
}

// Orders the chain as `after`, then each row followed by what it contains. Rows R1 with a and b
// and R2 with c end up as after, R1, a, b, R2, c.
void chainRows(QWidget* after, const QList<QWidget*>& rows) {
    if (after == nullptr || rows.isEmpty()) {
        return;
    }
    // setTabOrder() links only widgets that take the focus: the container
    // does for a moment.
    const Qt::FocusPolicy policy = after->focusPolicy();
    const bool anchored = takesTab(after);
    if (!anchored) {
        after->setFocusPolicy(Qt::TabFocus);
    }
    // setTabOrder() moves a row alone: the widgets inside it (its controls,
    // an opened body) follow it by hand, in their order, so Tab still meets
    // an opened body right after its row.
    std::unordered_map<QWidget*, std::vector<QWidget*>> inside;
    for (QWidget* row : rows) {
        inside.emplace(row, std::vector<QWidget*>());
    }
    QWidget* start = after->window();
    // Collects everything before the first setTabOrder call, which rearranges the very chain
    // walked here. Going in chain order keeps each row's widgets in their present sequence.
    for (QWidget* widget = start->nextInFocusChain(); widget != start; widget = widget->nextInFocusChain()) {
        if (widget->focusPolicy() == Qt::NoFocus || inside.contains(widget)) {
            continue;
        }
        for (QWidget* parent = widget->parentWidget(); parent != nullptr && !parent->isWindow();
             parent = parent->parentWidget()) {
            // The nearest enclosing row in `rows` takes the widget and the search stops, so a
            // widget is listed, and later linked, under one row only.
            if (const auto found = inside.find(parent); found != inside.end()) {
                found->second.push_back(widget);
                break;
            }
        }
    }
    QWidget* previous = after;
    for (QWidget* row : rows) {
        QWidget::setTabOrder(previous, row);
        previous = row;
        for (QWidget* widget : inside[row]) {
            QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
    }
    if (!anchored) {
        after->setFocusPolicy(policy);
    }
}

// A widget that is a row itself is its own answer, and null gives null. The search ends at the
// window, so a control in a dialog parented to a row does not count as part of that row.
QWidget* rowOf(const QWidget* widget) {
    for (auto* current = const_cast<QWidget*>(widget); current != nullptr;
         current = current->parentWidget()) {
        if (current->property(kRowProperty).isValid()) {
            return current;
        }
        if (current->isWindow()) {
            break;
        }
    }
    return nullptr;
}

} // namespace wf::ListKeyboard
