#include "UI/Components/CardPainting.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControls.h"

#include <QLabel>
#include <QPainter>
#include <QWidget>

namespace wf::CardPainting {

QFont scaled(QFont font, double factor, QFont::Weight weight) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

void tint(QWidget* widget, const PaletteColor& color) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, toQColor(color, widget->palette()));
    colours.setColor(QPalette::ButtonText, toQColor(color, widget->palette()));
    widget->setPalette(colours);
}

void paintCard(QWidget* card, const PaletteColor& fill, qreal radius) {
    QPainter painter(card);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(ControlColors::secondary.withOpacity(0.2), card->palette()), 1));
    painter.setBrush(toQColor(fill, card->palette()));
    painter.drawRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

QLabel* wrapping(const QString& text, QWidget* parent, double factor) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(scaled(parent->font(), factor));
    tint(label, ControlColors::secondary);
    return label;
}

} // namespace wf::CardPainting
