#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace wf::test {

// Walks a widget tree the way a keyboard user does: presses Tab from the
// first focusable control until the focus comes back round, and checks that
// every enabled, visible control (buttons, fields, lists, and custom widgets
// that show the pointing hand) is in the Tab chain, was reached and carries
// an accessible name (its accessible name, else its text, else its tooltip,
// as a screen reader would announce it). The buttons of an exclusive group
// are one stop. Returns one German-free line per problem; empty when the
// tree passes. `window` must be shown; the walk activates it first. Runs on
// the GUI thread under any platform plugin, offscreen included.
// With `ReadingOrder::checked` the walk also fails where Tab reaches a control
// after one that stands wholly below it in the same column: a control that
// sits in the chain far from where it shows (as widgets built anew do).
enum class ReadingOrder { unchecked, checked };
QStringList tabAndNameProblems(QWidget* window, ReadingOrder order = ReadingOrder::unchecked);

// A row of a list (made so by the UI's list keyboard helper) is a control
// of its own; the controls inside it are reached inside the row and need
// only their row to be reached by Tab.

// The stops Tab visits in `window`, in order, starting at the top-left one:
// every widget that takes the focus, controls or not. `window` must be shown.
QList<QWidget*> tabStops(QWidget* window);

// What AT-SPI would miss or announce badly in `window`'s accessibility tree:
// the window not among the application's windows (a popup, say), the window
// without a name, an operable element (button, switch, field, list item, …)
// without a name, an element without a role. `window` must be shown.
QStringList accessibleTreeProblems(QWidget* window);

// The name a screen reader announces for `widget`: the accessible
// interface's name; empty when it has none.
QString announcedName(QWidget* widget);

} // namespace wf::test
