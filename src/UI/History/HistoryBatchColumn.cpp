#include "UI/History/HistoryBatchColumn.h"

#include <QVBoxLayout>

namespace wf {

namespace {

// A column that remembers its height for the last few widths. The scroll
// area and the layouts above ask a block for its height at more than one
// width after every change of the page; the box layout keeps one width only
// and would lay out every row of every block again each time.
class BlockLayout final : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;

    int heightForWidth(int width) const override { return cached(width).height; }
    int minimumHeightForWidth(int width) const override { return cached(width).minimum; }

    void invalidate() override {
        heights_.clear();
        QVBoxLayout::invalidate();
    }

private:
    struct Heights {
        int width;
        int height;
        int minimum;
    };

    Heights cached(int width) const {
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
        heights_.push_back({width, QVBoxLayout::heightForWidth(width), -1});
        const int minimum = QVBoxLayout::minimumHeightForWidth(width);
        heights_.back().minimum = minimum;
        return heights_.back();
    }

    static constexpr std::size_t kWidths = 4;
    mutable std::vector<Heights> heights_;
};

} // namespace

HistoryBatchColumn::HistoryBatchColumn(int spacing, QWidget* parent)
    : QWidget(parent)
    , spacing_(spacing)
    , blocks_(new BlockLayout(this)) {
    blocks_->setContentsMargins(0, 0, 0, 0);
    blocks_->setSpacing(spacing);
}

HistoryBatchColumn::Block& HistoryBatchColumn::newBlock() {
    auto* widget = new QWidget(this);
    auto* layout = new BlockLayout(widget);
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
    list_[block].widget->show();
}

QWidget* HistoryBatchColumn::takeAt(int index) {
    for (Block& block : list_) {
        if (index < block.layout->count()) {
            QLayoutItem* item = block.layout->takeAt(index);
            QWidget* widget = item != nullptr ? item->widget() : nullptr;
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
    QVBoxLayout* first = list_.empty() ? newBlock().layout : list_.front().layout;
    for (QWidget* widget : widgets) {
        first->addWidget(widget);
        widget->show();
    }
    list_.front().widget->setVisible(!widgets.isEmpty());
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
        if (it->widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty() && list_.size() > 1) {
            delete it->widget;
            it = list_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace wf
