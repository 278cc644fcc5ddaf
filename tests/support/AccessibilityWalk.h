#pragma once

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

// The name a screen reader announces for `widget`: the accessible
// interface's name; empty when it has none.
QString announcedName(QWidget* widget);

} // namespace wf::test
