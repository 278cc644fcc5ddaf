#pragma once

#include "UI/Components/ItemListLayout.h"

namespace wf {

// Lays tiles out side by side in equal columns, as many as the width holds
// at each tile's smallest width, and wraps the rest onto further rows of the
// same columns (four tiles: one row of four, two of two, or one column), so
// a row of statistic cards fits a narrow window. Rows take the height their
// tallest tile needs at the column's width.
class TileColumnsLayout final : public ItemListLayout {
public:
    explicit TileColumnsLayout(QWidget* parent = nullptr);

    // The columns the tiles take at `width` (margins included).
    int columnsFor(int width) const;

    Qt::Orientations expandingDirections() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    QList<QLayoutItem*> shown() const;
    int arrange(const QRect& rect, bool apply) const override;
};

} // namespace wf
