/*
 * Switches a box layout between horizontal and vertical as the row is resized. Each resize
 * compares the new width with the sum of the shown widgets' smallest widths plus gaps, and the
 * layout's own direction serves as the record of the current state.
 */
#include "UI/Components/StackingRow.h"

#include <QResizeEvent>
#include <algorithm>

namespace wf {

namespace {

int smallestWidth(const QWidget* widget) {
    return std::max(widget->minimumSizeHint().width(), widget->minimumWidth());
}

} // namespace

StackingRow::StackingRow(QWidget* parent, int spacing)
    : QWidget(parent)
    , layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
}

void StackingRow::addWidget(QWidget* widget, int stretch) {
    widget->setParent(this);
    // The stretch is kept here because a stacked layout holds 0 instead; reflow() restores it from
    // this list.
    widgets_.append({widget, stretch});
    layout_->addWidget(widget, isStacked() ? 0 : stretch, isStacked() ? Qt::AlignLeft : Qt::Alignment());
}

int StackingRow::besideWidth() const {
    int width = 0;
    int shown = 0;
    for (const auto& [widget, stretch] : widgets_) {
        if (!widget->isHidden()) {
            width += smallestWidth(widget);
            ++shown;
        }
    }
    // Two shown widgets of 80 and 60 with spacing 6 need 146; with none shown the gap count stays
    // at 0.
    return width + std::max(shown - 1, 0) * layout_->spacing();
}

// Reports the widest single widget, not the sum, so a parent layout can shrink the row far enough
// to stack.
QSize StackingRow::minimumSizeHint() const {
    int width = 0;
    for (const auto& [widget, stretch] : widgets_) {
        if (!widget->isHidden()) {
            width = std::max(width, smallestWidth(widget));
        }
    }
    return {width, QWidget::minimumSizeHint().height()};
}

void StackingRow::resizeEvent(QResizeEvent* event) {
    reflow(event->size().width());
    QWidget::resizeEvent(event);
}

void StackingRow::reflow(int width) {
    const bool stacked = width < besideWidth();
    if (stacked == isStacked()) {
        return;
    }
    layout_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    for (const auto& [widget, stretch] : widgets_) {
        layout_->setStretchFactor(widget, stacked ? 0 : stretch);
        layout_->setAlignment(widget, stacked ? Qt::AlignLeft : Qt::Alignment());
    }
}

} // namespace wf
