#pragma once

class QApplication;
class QMessageBox;
class QWidget;

namespace wf {

// One filter for the whole application (installInputGuards() installs it);
// installing it again does nothing:
// - a modal window (dialog, sheet, message box) takes the keyboard when it
//   opens: it asks the window manager for activation until it is the active
//   window, since a request made while its parent is still being mapped can
//   go unanswered, and the focus goes to its first control unless the window
//   placed it itself;
// - a window activated while a modal window blocks it (the window manager
//   answering a request the blocked window made before the modal window
//   opened, or a click on it) hands the activation back to the modal window;
// - a message box is at least as wide as its title needs, so that the title
//   bar does not cut it.
void installWindowGuards(QApplication* app);

// Activates `window` and puts the focus on its first control (keeping a
// focus it placed itself), asking again while the window manager has not
// answered. What the filter above does for every modal window, for one
// that is not modal. GUI thread.
void activateWhenShown(QWidget* window);

// Puts the focus on `window`'s first control in the Tab chain unless the
// window placed it itself.
void focusFirstControl(QWidget* window);

// Widens `box` to show its whole window title; before it is shown.
void fitTitle(QMessageBox* box);

} // namespace wf
