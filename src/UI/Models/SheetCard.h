#pragma once

#include "UI/Components/Palette.h"

#include <QFrame>

namespace wf {

// The rounded card the sheets put their content on: a fill, a 1-point
// outline drawn inside the shape, corner radius 10.
class SheetCard : public QFrame {
    Q_OBJECT

public:
    // The shared card: the control background outlined by the separator.
    explicit SheetCard(QWidget* parent = nullptr);
    SheetCard(const PaletteColor& fill, const PaletteColor& outline, QWidget* parent = nullptr);

    const PaletteColor& fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaletteColor fill_;
    PaletteColor outline_;
};

} // namespace wf
