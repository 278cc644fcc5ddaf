#pragma once

#include "UI/Settings/VadModelSectionModel.h"

#include <QWidget>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace wf {

// The body of the "Stille-Gate (VAD)" section: the switch of the neural
// voice-activity check, its explanation, a notice while the check is on
// without its model, and the model's status row (download with progress,
// check, failure with retry, or installed with remove / not installed with
// download). Lays out and binds its model, which outlives it. GUI thread.
class VadModelSection : public QWidget {
    Q_OBJECT

public:
    explicit VadModelSection(VadModelSectionModel& model, QWidget* parent = nullptr);
    ~VadModelSection() override;

    VadModelDownloadController& controller() { return model_.controller(); }
    QCheckBox* toggle() const { return toggle_; }
    QWidget* notice() const { return notice_; }
    // The status row's current form and its one button (null while verifying).
    VadModelSectionModel::StatusForm statusForm() const { return form_; }
    QWidget* statusRow() const { return status_; }
    QPushButton* statusButton() const { return statusButton_; }

private:
    void refresh();
    void rebuildStatusRow();

    VadModelSectionModel& model_;
    QCheckBox* toggle_;
    QWidget* notice_;
    QVBoxLayout* statusHost_;
    QWidget* status_ = nullptr;
    QPushButton* statusButton_ = nullptr;
    VadModelSectionModel::StatusForm form_ = VadModelSectionModel::StatusForm::notInstalled;
};

} // namespace wf
