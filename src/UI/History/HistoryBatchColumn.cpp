/*
 * Stacks widgets in blocks inside one column and lets callers address them by a single running
 * index. An index is turned into a block and a place by subtracting the item counts of the blocks
 * before it, so the order of `list_` has to match the order of the blocks on screen. Taking and
 * replacing widgets can leave blocks empty; a clean-up then hides or deletes them. The box layouts
 * used for the column and its blocks keep their heights per width until they are invalidated.
 */
#include "UI/History/HistoryBatchColumn.h"

namespace wf {

WidthCachedBoxLayout::WidthCachedBoxLayout(Direction direction, QWidget* parent)
    : QBoxLayout(direction, parent) {}

int WidthCachedBoxLayout::heightForWidth(int width) const {
    return cached(width).height;
}

int WidthCachedBoxLayout::minimumHeightForWidth(int width) const {
    return cached(width).minimum;
}

// Both caches have to go together: heights kept here past a change of the items would hide the
// fresh result of the base layout.
void WidthCachedBoxLayout::invalidate() {
    heights_.clear();
    QBoxLayout::invalidate();
}

// Entries stand in the order they were added, so with four widths known a fifth pushes out the
// first one, even if that was asked for last.
WidthCachedBoxLayout::Heights WidthCachedBoxLayout::cached(int width) const {
    for (const Heights& known : heights_) {
        if (known.width == width) {
            return known;
        }
    }
    if (heights_.size() == kWidths) {
        heights_.erase(heights_.begin());
    }
    // The box layout computes both heights at once and reads the minimum
    // back through heightForWidth(): the height is known by then.
    heights_.push_back({width, QBoxLayout::heightForWidth(width), -1});
    const int minimum = QBoxLayout::minimumHeightForWidth(width);
    // Written through `back()`: the nested call finds its width in the list and adds nothing, so
    // the last entry is still this one.
    heights_.back().minimum = minimum;
    return heights_.back();
}

HistoryBatchColumn::HistoryBatchColumn(int spacing, QWidget* parent)
    : QWidget(parent)
    , spacing_(spacing)
    , blocks_(new WidthCachedBoxLayout(QBoxLayout::TopToBottom, this)) {
    blocks_->setContentsMargins(0, 0, 0, 0);
    blocks_->setSpacing(spacing);
}

// The returned reference points into `list_` and holds until the next block is added or erased.
HistoryBatchColumn::Block& HistoryBatchColumn::newBlock() {
    auto* widget = new QWidget(this);
    auto* layout = new WidthCachedBoxLayout(QBoxLayout::TopToBottom, widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing_);
    blocks_->addWidget(widget);
    list_.push_back({widget, layout});
    return list_.back();
}

int HistoryBatchColumn::count() const {
    int total = 0;
    for (const Block& block : list_) {
        total += block.layout->count();
    }
    return total;
}

QWidget* HistoryBatchColumn::widgetAt(int index) const {
    // With blocks of 3 and 2 items, index 4 becomes 1 after the first block and names the second
    // item of the second. A negative index enters the first block and yields null there.
    for (const Block& block : list_) {
        if (index < block.layout->count()) {
            return index >= 0 ? block.layout->itemAt(index)->widget() : nullptr;
        }
        index -= block.layout->count();
    }
    return nullptr;
}

int HistoryBatchColumn::indexOf(const QWidget* widget) const {
    int before = 0;
    for (const Block& block : list_) {
        if (const int at = block.layout->indexOf(widget); at >= 0) {
            return before + at;
        }
        before += block.layout->count();
    }
    return -1;
}

// With blocks of 3, 0 and 2 items, index 3 gives {2, 0}: a place on a border belongs to the block
// after it, and empty blocks are passed over. Index 5 or more gives {2, 2}, the end. `last` equal
// to `list_.size()` means that no block holds items.
std::pair<std::size_t, int> HistoryBatchColumn::locate(int index) {
    std::size_t last = list_.size();
    for (std::size_t b = 0; b < list_.size(); ++b) {
        const int held = list_[b].layout->count();
        if (held == 0) {
            continue;
        }
        if (index < held) {
            return {b, index};
        }
        index -= held;
        last = b;
    }
    if (last == list_.size()) {
        if (list_.empty()) {
            newBlock();
        }
        return {0, 0};
    }
    return {last, list_[last].layout->count()};
}

void HistoryBatchColumn::insertWidget(int index, QWidget* widget) {
    const auto [block, at] = locate(std::max(0, index));
    list_[block].layout->insertWidget(at, widget);
    // The block may have been hidden while it was empty.
    list_[block].widget->show();
}

QWidget* HistoryBatchColumn::takeAt(int index) {
    for (Block& block : list_) {
        if (index < block.layout->count()) {
            QLayoutItem* item = block.layout->takeAt(index);
            QWidget* widget = item != nullptr ? item->widget() : nullptr;
            // Deleting the layout item leaves the widget alive, as a hidden child of its block.
            delete item;
            if (widget != nullptr) {
                widget->hide();
            }
            followEmptyBlocks();
            return widget;
        }
        index -= block.layout->count();
    }
    return nullptr;
}

void HistoryBatchColumn::replaceAll(const QList<QWidget*>& widgets) {
    const bool shown = isVisible();
    // Filled while hidden: the column is laid out once, when it shows.
    if (shown) {
        hide();
    }
    for (Block& block : list_) {
        while (QLayoutItem* item = block.layout->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                widget->hide();
            }
            delete item;
        }
    }
    // The first block keeps its children: rows already there are not moved.
    QBoxLayout* first = list_.empty() ? newBlock().layout : list_.front().layout;
    for (QWidget* widget : widgets) {
        first->addWidget(widget);
        widget->show();
    }
    list_.front().widget->setVisible(!widgets.isEmpty());
    // Runs after the rows have moved: a later block whose children all went to the first one can
    // now be deleted, while one that still has taken-out children stays.
    followEmptyBlocks();
    if (shown) {
        show();
    }
}

void HistoryBatchColumn::appendBatch(const QList<QWidget*>& widgets) {
    if (widgets.isEmpty()) {
        return;
    }
    Block& block = newBlock();
    // The new block is laid out once, with all its widgets, when it shows.
    block.widget->hide();
    for (QWidget* widget : widgets) {
        block.layout->addWidget(widget);
        widget->show();
    }
    block.widget->show();
}

void HistoryBatchColumn::followEmptyBlocks() {
    for (auto it = list_.begin(); it != list_.end();) {
        if (it->layout->count() > 0) {
            ++it;
            continue;
        }
        it->widget->hide();
        // Deleting a block deletes its children, and callers may still hold widgets they took out;
        // hence the check for children, not just items. The last remaining block is kept.
        if (it->widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty() && list_.size() > 1) {
            delete it->widget;
            it = list_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace wf
