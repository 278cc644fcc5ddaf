/*
 * Stores the items for layouts that supply their own arrange, which runs once to measure a height
 * for a width and again to place the items.
 */
#include "UI/Components/ItemListLayout.h"

namespace wf {

ItemListLayout::ItemListLayout(QWidget* parent)
    : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

ItemListLayout::~ItemListLayout() {
    // takeAt gives null for index 0 of an empty list, which ends the loop.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void ItemListLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int ItemListLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* ItemListLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* ItemListLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) {
        return nullptr;
    }
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

bool ItemListLayout::hasHeightForWidth() const {
    return true;
}

int ItemListLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

void ItemListLayout::setGeometry(const QRect& rect) {
    // The base class records the rectangle that geometry() reports.
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

} // namespace wf
