#pragma once

#include <QBoxLayout>
#include <QList>
#include <QWidget>
#include <vector>

namespace wf {

// A box layout that remembers its height for the last few widths. The scroll
// area and the layouts above ask for a height at more than one width (the
// width a widget would like and the width it has) after every change of the
// page; a plain box layout keeps one width only and would lay out all it
// holds again at each of them, every text of every row.
class WidthCachedBoxLayout final : public QBoxLayout {
public:
    explicit WidthCachedBoxLayout(Direction direction, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;
    int minimumHeightForWidth(int width) const override;
    void invalidate() override;

private:
    struct Heights {
        int width;
        int height;
        int minimum;
    };
    Heights cached(int width) const;

    static constexpr std::size_t kWidths = 4;
    mutable std::vector<Heights> heights_;
};

// A column of widgets (the list's day headers and rows) read as one run of
// items, kept in blocks of one batch each. A batch added at the end is laid
// out and shown on its own: the blocks above it keep their layout, and a
// widget painted or measured meets only the widgets of its block. Adding the
// next page of a long list therefore costs what the page costs, not what
// the list holds. GUI thread only.
class HistoryBatchColumn : public QWidget {
public:
    HistoryBatchColumn(int spacing, QWidget* parent = nullptr);

    int count() const;
    QWidget* widgetAt(int index) const;
    // -1 when `widget` is not in the column.
    int indexOf(const QWidget* widget) const;
    // Puts `widget` at `index` (0 … count()) into the block there; a
    // widget put into a shown column is shown.
    void insertWidget(int index, QWidget* widget);
    // Takes the widget at `index` out of the column, hidden; it stays a
    // child of the column until it is put back or deleted.
    QWidget* takeAt(int index);
    // Shows `widgets` instead of what the column held; widgets taken out
    // stay children, hidden.
    void replaceAll(const QList<QWidget*>& widgets);
    // Adds `widgets` below the others as a new block, shown.
    void appendBatch(const QList<QWidget*>& widgets);

private:
    struct Block {
        QWidget* widget;
        QBoxLayout* layout;
    };
    Block& newBlock();
    // The block holding item `index` and the item's place in it; the end
    // of the column is the end of its last block that holds items.
    std::pair<std::size_t, int> locate(int index);
    // A block without items takes no room; one without children goes.
    void followEmptyBlocks();

    int spacing_;
    QBoxLayout* blocks_;
    std::vector<Block> list_;
};

} // namespace wf
