#pragma once

#include <QBoxLayout>
#include <QWidget>

namespace wf {

// A row of widgets side by side (a caption and its control) where its width
// holds all of them at their smallest, else one above the other, left
// aligned. As narrow as its widest widget. GUI thread only.
class StackingRow final : public QWidget {
public:
    explicit StackingRow(QWidget* parent = nullptr, int spacing = 6);

    // Adds `widget` (made a child of the row) with `stretch` while side by side.
    void addWidget(QWidget* widget, int stretch = 0);
    bool isStacked() const { return layout_->direction() == QBoxLayout::TopToBottom; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the widgets take side by side at their smallest.
    int besideWidth() const;
    void reflow(int width);

    QBoxLayout* layout_;
    QList<std::pair<QWidget*, int>> widgets_;
};

} // namespace wf
