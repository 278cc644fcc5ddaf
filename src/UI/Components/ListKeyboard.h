#pragma once

#include <QAccessible>
#include <QList>
#include <QString>
#include <functional>

class QWidget;

namespace wf {

// Lists of cards (history rows, lexicon rows) as a keyboard and a screen
// reader meet them: each row is one Tab stop, announced as a list item of a
// named list.
// On a row (or a button inside it):
// - Up and Down move to the row above and below in the same list;
// - Right and Left walk through the row's own controls in their order, Left
//   from the first control and Escape come back to the row;
// - Return on the row itself runs its `open`.
// The row's controls keep the mouse and keep taking the focus by click;
// Tab passes them by. GUI thread.
namespace ListKeyboard {

// Makes `row` one stop of its list, named `name` for a screen reader, and
// orders its controls for Right and Left as its layout shows them. Without
// `open` the row handles Return itself. Controls added to the row later are
// passed by Tab as well. Make the row before giving it a name or a
// description of its own: while a screen reader listens, either makes the
// row's interface at once, as whatever its class is, and the screen reader
// keeps what it was told.
void makeRow(QWidget* row, const QString& name, std::function<void()> open = {});

// `body` is what a row shows once opened (a stack of details with controls
// of its own): Tab goes through its controls as through any others.
void markOpenedBody(QWidget* body);

// `list` (the container of the rows, directly or below it) is announced as
// a list named `name`.
void markList(QWidget* list, const QString& name);

// Puts `rows` in the window's Tab chain one after the other, following
// `after` (a row or the list's container).
void chainRows(QWidget* after, const QList<QWidget*>& rows);

// The row made by makeRow() that holds `widget` (or is it); null when none.
QWidget* rowOf(const QWidget* widget);

// Announces `widget` to assistive technology with `role` instead of the one
// its class gives it (a painted card that acts as a list, a button, …).
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

} // namespace ListKeyboard

} // namespace wf
