#pragma once

#include <QStringList>

class QWidget;

namespace wf::test {

// Fails the running test when Qt reports that something could not be painted:
// "Painter not active" or "A paint device can only be painted by one painter
// at a time" (what nested graphics effects print while their content stays
// off the screen). Installed once from a test program's main, after the
// application object; other lines go on to the handler that was there.
void failOnPainterWarnings();

// The widgets under `root` (itself included) that carry a graphics effect
// while an ancestor up to the window carries one too: such a widget is not
// painted. One line per widget: its class and object name, and the
// ancestor's.
QStringList effectsInsideEffects(const QWidget* root);

} // namespace wf::test
