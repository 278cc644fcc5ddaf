#pragma once

#include <QList>
#include <QWidget>
#include <vector>

class QVBoxLayout;

namespace wf {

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
        QVBoxLayout* layout;
    };
    Block& newBlock();
    // The block holding item `index` and the item's place in it; the end
    // of the column is the end of its last block that holds items.
    std::pair<std::size_t, int> locate(int index);
    // A block without items takes no room; one without children goes.
    void followEmptyBlocks();

    int spacing_;
    QVBoxLayout* blocks_;
    std::vector<Block> list_;
};

} // namespace wf
