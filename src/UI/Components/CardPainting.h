#pragma once

#include "UI/Components/Palette.h"

#include <QFont>

class QLabel;
class QWidget;

namespace wf {

// What the painted cards share in drawing: fonts relative to the widget's
// own, text colours and the rounded card background.
namespace CardPainting {
QFont scaled(QFont font, double factor, QFont::Weight weight = QFont::Normal);
// Text (and button text) of `widget` in `color` (see textColor()), taken
// anew from its parent's palette whenever that changes: a caption keeps
// reading when the desktop switches between a light and a dark palette.
void tint(QWidget* widget, const PaletteColor& color);
// The card's rounded, faintly outlined background; call from paintEvent.
void paintCard(QWidget* card, const PaletteColor& fill, qreal radius);
// A wrapping label in the secondary colour at `factor` of the parent's font.
QLabel* wrapping(const QString& text, QWidget* parent, double factor);
} // namespace CardPainting

} // namespace wf
