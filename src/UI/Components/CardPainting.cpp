/*
 * Draws the card background and keeps label text in a palette colour that follows the desktop.
 * Tinting attaches one event filter object to a widget as its child; the filter works out the
 * colour again whenever the palette or the parent changes. wrapping() combines a scaled font with
 * such a tint.
 */
#include "UI/Components/CardPainting.h"

#include "UI/Components/PaletteColors.h"
#include "UI/Components/SharedControls.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QWidget>

namespace wf::CardPainting {

// The factor applies to the point size, so 10 pt at 0.9 gives 9 pt; a font sized in pixels has no
// point size to scale.
QFont scaled(QFont font, double factor, QFont::Weight weight) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

namespace {

// Keeps its widget's text in one colour of the palette the widget sits in.
class TextTint final : public QObject {
public:
    // Being a child of the widget, the filter is destroyed with it. Construction does not colour
    // anything yet; the setColor() call in tint() does.
    TextTint(QWidget* widget, const PaletteColor& color)
        : QObject(widget)
        , widget_(widget)
        , color_(color) {
        // tint() finds the filter again by this name. The class has no Q_OBJECT, so findChild
        // cannot tell it from other QObject children by type.
        setObjectName(QStringLiteral("wf-text-tint"));
        widget->installEventFilter(this);
    }

    void setColor(const PaletteColor& color) {
        color_ = color;
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ &&
            (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
             event->type() == QEvent::ParentChange)) {
            apply();
        }
        // The event is only observed; the widget still has to handle it itself.
        return false;
    }

private:
    void apply() {
        // The widget's own text colours are set here: the rest of its
        // palette is what it inherits.
        const QWidget* parent = widget_->parentWidget();
        // The parent's palette is the source because the widget's own already carries the tint. A
        // widget without a parent uses the application's palette for its class.
        const QPalette source = parent != nullptr ? parent->palette() : QApplication::palette(widget_);
        const QColor text = textColor(color_, source);
        QPalette colours = widget_->palette();
        // setPalette() below sends another PaletteChange, which comes back through the filter;
        // this return ends that round trip. Matching colours are not enough: the brush must also
        // be set in the palette.
        if (colours.color(QPalette::WindowText) == text && colours.color(QPalette::ButtonText) == text &&
            colours.isBrushSet(QPalette::Active, QPalette::WindowText)) {
            return;
        }
        colours.setColor(QPalette::WindowText, text);
        colours.setColor(QPalette::ButtonText, text);
        widget_->setPalette(colours);
    }

    QWidget* widget_;
    PaletteColor color_;
};

} // namespace

void tint(QWidget* widget, const PaletteColor& color) {
    if (auto* kept =
            widget->findChild<TextTint*>(QStringLiteral("wf-text-tint"), Qt::FindDirectChildrenOnly)) {
        // Reusing the filter keeps repeated calls from stacking several that would set different
        // colours against each other.
        kept->setColor(color);
        return;
    }
    (new TextTint(widget, color))->setColor(color);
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
    // The parent must not be null, and its font is read once, here.
    label->setFont(scaled(parent->font(), factor));
    tint(label, ControlColors::secondary);
    return label;
}

} // namespace wf::CardPainting
