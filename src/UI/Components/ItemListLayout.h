#pragma once

#include <QLayout>
#include <QList>

namespace wf {

// A layout's list of items, owned and deleted with it, placed by `arrange`
// for a given width: what the wrapping layouts of this folder share, each
// adding its own way of placing them.
class ItemListLayout : public QLayout {
public:
    explicit ItemListLayout(QWidget* parent = nullptr);
    ~ItemListLayout() override;
    ItemListLayout(const ItemListLayout&) = delete;
    ItemListLayout& operator=(const ItemListLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

protected:
    const QList<QLayoutItem*>& items() const { return items_; }
    // Lays the items into `rect` (only measures without `apply`); the height used.
    virtual int arrange(const QRect& rect, bool apply) const = 0;

private:
    QList<QLayoutItem*> items_;
};

} // namespace wf
