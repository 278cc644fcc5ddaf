/*
 * Breaks a row of items into lines where the width runs out. arrange walks the items for both
 * measuring and placing, so the height it returns fits the positions it sets; with apply false it
 * moves nothing. sizeHint answers for all items on one line, minimumSize for the widest single
 * item. Empty items take neither room nor spacing.
 */
#include "UI/Components/FlowRowLayout.h"

#include <QWidget>
#include <algorithm>

namespace wf {

FlowRowLayout::FlowRowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : ItemListLayout(parent)
    , horizontalSpacing_(horizontalSpacing)
    , verticalSpacing_(verticalSpacing) {}

Qt::Orientations FlowRowLayout::expandingDirections() const {
    return {};
}

QSize FlowRowLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    int width = 0;
    int height = 0;
    bool first = true;
    for (const QLayoutItem* item : items()) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        width += hint.width() + (first ? 0 : horizontalSpacing_);
        height = std::max(height, hint.height());
        first = false;
    }
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

QSize FlowRowLayout::minimumSize() const {
    const QMargins margins = contentsMargins();
    int width = 0;
    for (const QLayoutItem* item : items()) {
        if (!item->isEmpty()) {
            width = std::max(width, item->minimumSize().width());
        }
    }
    const int outer = width + margins.left() + margins.right();
    return {outer, heightForWidth(outer)};
}

int FlowRowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect room = rect.marginsRemoved(contentsMargins());
    int x = room.x();
    int y = room.y();
    int lineHeight = 0;
    bool lineEmpty = true;
    for (QLayoutItem* item : items()) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // At least the item's minimum, but at most the room: a hint of 80 and a minimum of 100 in
        // a room of 90 give 90.
        const int width = std::min(std::max(hint.width(), item->minimumSize().width()), room.width());
        // The first item of a line never wraps, which would leave a blank line. Example: in a room
        // of 200 from x 0 with spacing 6, widths 90 and 90 end at 186; a third of 30 would end at
        // 222 and starts the next line.
        if (!lineEmpty && x + width > room.x() + room.width()) {
            x = room.x();
            y += lineHeight + verticalSpacing_;
            lineHeight = 0;
            lineEmpty = true;
        }
        const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : hint.height();
        if (apply) {
            item->setGeometry(QRect(x, y, width, height));
        }
        x += width + horizontalSpacing_;
        lineHeight = std::max(lineHeight, height);
        lineEmpty = false;
    }
    const QMargins margins = contentsMargins();
    // The last line adds its height but no spacing after it.
    return y + lineHeight - room.y() + margins.top() + margins.bottom();
}

} // namespace wf
