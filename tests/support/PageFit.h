#pragma once

#include <QStringList>
#include <functional>

class QWidget;

namespace wf::test {

// The width a page of the main window gets in the narrowest main window:
// the window's smallest content width less the sidebar and its splitter.
int narrowestPageWidth();

// What of `page` a user does not see whole at its present size, one line per
// widget: a widget reaching past the right edge of the page, or of the view
// of the scroll area it scrolls in, a horizontal scroll bar with something
// to scroll (a page that needs scrolling sideways), a label without word
// wrap narrower than its text, and a wrapped label narrower than a word of
// its text (unless its tool tip holds the whole text: cut on purpose), a
// control (button, choice, field, spin box, slider) narrower than its layout
// would make it at the least, and an empty field narrower than its prompt.
// Only widgets visible on `page` count.
QStringList cutOffAtTheRight(QWidget* page);

// Runs `check` in the application's font and again in one a quarter larger
// (a desktop's larger text), passing the scale; the font is put back after.
void inNormalAndLargerFont(const std::function<void(double scale)>& check);

} // namespace wf::test
