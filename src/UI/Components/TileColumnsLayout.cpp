/*
 * Arranges the items that are not empty in a grid of equally wide columns, whose number depends on
 * the width at hand. The column count comes from the tiles' minimum widths, spacing and margins,
 * and one routine both measures the grid and places the tiles, so the two results cannot drift
 * apart. Nothing is cached: each call collects the tiles again, so a tile that is hidden or shown
 * changes the next result.
 */
#include "UI/Components/TileColumnsLayout.h"

#include <QWidget>
#include <algorithm>

namespace wf {

namespace {

constexpr int kDefaultSpacing = 16;

int tileHeight(QLayoutItem* item, int width) {
    const int needed = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    // A tile whose height depends on its width is asked for the height at the column's width,
    // others for their hint; neither may fall below the tile's minimum height.
    return std::max(needed, item->minimumSize().height());
}

} // namespace

TileColumnsLayout::TileColumnsLayout(QWidget* parent)
    : ItemListLayout(parent) {
    setSpacing(kDefaultSpacing);
}

Qt::Orientations TileColumnsLayout::expandingDirections() const {
    return Qt::Horizontal;
}

QList<QLayoutItem*> TileColumnsLayout::shown() const {
    QList<QLayoutItem*> tiles;
    for (QLayoutItem* item : items()) {
        if (!item->isEmpty()) {
            tiles.append(item);
        }
    }
    return tiles;
}

// Starts with one column per tile and drops columns until they fit. Example: four tiles with a
// minimum of 200 and spacing 16 need 848 in one row; with room for 700, three columns (632) fit,
// which makes two rows and so a result of two columns. The result is at least 1, even for no tiles
// or too little room, so callers may divide by it.
int TileColumnsLayout::columnsFor(int width) const {
    const QList<QLayoutItem*> tiles = shown();
    const auto count = static_cast<int>(tiles.size());
    if (count == 0) {
        return 1;
    }
    const QMargins margins = contentsMargins();
    const int room = width - margins.left() - margins.right();
    int narrowest = 0;
    for (QLayoutItem* tile : tiles) {
        // Columns are equally wide, so the tile with the largest minimum decides for all of them.
        narrowest = std::max(narrowest, tile->minimumSize().width());
    }
    int columns = count;
    while (columns > 1 && columns * narrowest + (columns - 1) * spacing() > room) {
        --columns;
    }
    // As many rows as needed, filled evenly: four tiles in three columns
    // would leave one alone below, two rows of two look right.
    const int rows = (count + columns - 1) / columns;
    return (count + rows - 1) / rows;
}

int TileColumnsLayout::arrange(const QRect& rect, bool apply) const {
    const QList<QLayoutItem*> tiles = shown();
    const QMargins margins = contentsMargins();
    const QRect inner = rect.marginsRemoved(margins);
    if (tiles.isEmpty()) {
        return margins.top() + margins.bottom();
    }
    // Takes the full width, because columnsFor subtracts the margins itself.
    const int columns = columnsFor(rect.width());
    const int gap = spacing();
    // The division rounds down, so a few pixels may stay free on the right. At least 1 keeps the
    // width positive when the margins use up the rectangle.
    const int columnWidth = std::max(1, (inner.width() - (columns - 1) * gap) / columns);
    int y = inner.top();
    for (qsizetype first = 0; first < tiles.size(); first += columns) {
        const qsizetype last = std::min(first + columns, tiles.size());
        int height = 0;
        for (qsizetype i = first; i < last; ++i) {
            height = std::max(height, tileHeight(tiles[i], columnWidth));
        }
        if (apply) {
            for (qsizetype i = first; i < last; ++i) {
                const auto column = static_cast<int>(i - first);
                tiles[i]->setGeometry(
                    QRect(inner.left() + column * (columnWidth + gap), y, columnWidth, height));
            }
        }
        // The gap goes between rows only, so the last row adds none to the total height.
        y += height + (last < tiles.size() ? gap : 0);
    }
    return y - inner.top() + margins.top() + margins.bottom();
}

QSize TileColumnsLayout::sizeHint() const {
    // All in one row.
    const QList<QLayoutItem*> tiles = shown();
    int width = 0;
    int height = 0;
    for (QLayoutItem* tile : tiles) {
        width += tile->sizeHint().width();
        height = std::max(height, tile->sizeHint().height());
    }
    if (!tiles.isEmpty()) {
        width += static_cast<int>(tiles.size() - 1) * spacing();
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

QSize TileColumnsLayout::minimumSize() const {
    // One column.
    int width = 0;
    for (QLayoutItem* tile : shown()) {
        width = std::max(width, tile->minimumSize().width());
    }
    const QMargins margins = contentsMargins();
    width += margins.left() + margins.right();
    // This width has room for the widest minimum alone, so the height is that of all tiles
    // stacked.
    return {width, heightForWidth(width)};
}

} // namespace wf
