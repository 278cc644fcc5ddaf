#pragma once

#include "UI/Components/ItemListLayout.h"

namespace wf {

// Lays its items out left to right at their preferred widths and continues
// on a further line where the width does not hold the next one, so a row of
// buttons or badges fits a narrow page. Each line takes the height of its
// tallest item; an item wider than the whole width gets that width.
class FlowRowLayout final : public ItemListLayout {
public:
    explicit FlowRowLayout(QWidget* parent = nullptr, int horizontalSpacing = 6, int verticalSpacing = 6);

    Qt::Orientations expandingDirections() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const override;

    int horizontalSpacing_;
    int verticalSpacing_;
};

} // namespace wf
