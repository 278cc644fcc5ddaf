#pragma once

#include "UI/Dashboard/TechnikPageModel.h"

#include <QScrollArea>
#include <vector>

class QGroupBox;

namespace wf {

// The main window's "Technikinfo" page: a read-only form of the model's
// seven sections, each redrawn when the model says it changed. Tells the
// model while it is on screen. GUI thread only.
class TechnikPageView final : public QScrollArea {
    Q_OBJECT

public:
    using Section = TechnikPageModel::Section;
    using enum TechnikPageModel::Section;

    // `model` must outlive the page.
    explicit TechnikPageView(TechnikPageModel& model, QWidget* parent = nullptr);

    TechnikPageModel& model() const { return model_; }
    QGroupBox* section(Section which) const { return sections_[which]; }
    // The texts of a section's labels, top to bottom (for tests and reading out).
    QStringList sectionTexts(Section which) const;

    // Draws a section anew from the model's current values.
    void redraw(Section which);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* build(Section which, QWidget* parent) const;

    TechnikPageModel& model_;
    std::vector<QGroupBox*> sections_;
};

} // namespace wf
