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
    // A section the model changed, drawn now. Only the Layer-2 counts, which
    // go over every stored record, wait while the page is hidden and are
    // drawn when it comes on screen: a hidden page does no such work per
    // dictation.
    void follow(Section which);

    TechnikPageModel& model_;
    std::vector<QGroupBox*> sections_;
    bool shown_ = false;
    bool layer2Stale_ = false;
};

} // namespace wf
