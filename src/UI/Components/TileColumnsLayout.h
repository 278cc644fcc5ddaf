#pragma once

#include <QLayout>
#include <QList>

namespace wf {

// Lays tiles out side by side in equal columns, as many as the width holds
// at each tile's smallest width, and wraps the rest onto further rows of the
// same columns (four tiles: one row of four, two of two, or one column), so
// a row of statistic cards fits a narrow window. Rows take the height their
// tallest tile needs at the column's width.
class TileColumnsLayout final : public QLayout {
public:
    explicit TileColumnsLayout(QWidget* parent = nullptr);
    ~TileColumnsLayout() override;
    TileColumnsLayout(const TileColumnsLayout&) = delete;
    TileColumnsLayout& operator=(const TileColumnsLayout&) = delete;

    // The columns the tiles take at `width` (margins included).
    int columnsFor(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> shown() const;
    // Lays the tiles into `rect` (only measures without `apply`); the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
};

} // namespace wf
