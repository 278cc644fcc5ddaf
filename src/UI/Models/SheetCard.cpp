/*
 * Paints a rounded, outlined card as the background of a frame, resolving both colours against the
 * widget's palette on every paint.
 */
#include "UI/Models/SheetCard.h"

#include "UI/Components/PaletteColors.h"

#include <QPainter>

namespace wf {

SheetCard::SheetCard(QWidget* parent)
    : SheetCard(Palette::controlBackground, Palette::separator, parent) {}

SheetCard::SheetCard(const PaletteColor& fill, const PaletteColor& outline, QWidget* parent)
    : QFrame(parent)
    , fill_(fill)
    , outline_(outline) {}

void SheetCard::paintEvent(QPaintEvent* event) {
    constexpr qreal kRadius = 10;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(outline_, palette()), 1));
    painter.setBrush(toQColor(fill_, palette()));
    // Insetting by half the pen width keeps the stroke inside the widget, which would otherwise
    // clip its outer half.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    QFrame::paintEvent(event);
}

} // namespace wf
