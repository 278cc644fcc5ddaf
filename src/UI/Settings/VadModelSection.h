#pragma once

#include "Models/VadModelDownloadController.h"
#include "UI/Settings/VadModelSectionModel.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace wf {

class AppSettings;
class ModelInventoryStore;

// The body of the "Stille-Gate (VAD)" section: the switch of the neural
// voice-activity check, its explanation, a notice while the check is on
// without its model, and the model's status row (download with progress,
// check, failure with retry, or installed with remove / not installed with
// download).
class VadModelSection : public QWidget {
    Q_OBJECT

public:
    // `modelsDir` is the "models" folder; the model lives in its "silero-vad"
    // folder. Without a factory the section downloads with the Silero
    // downloader into that folder, recording into `modelInventoryStore`.
    VadModelSection(AppSettings& appSettings, ModelInventoryStore& modelInventoryStore,
                    const QString& modelsDir,
                    VadModelDownloadController::CoordinatorFactory coordinatorFactory = {},
                    QWidget* parent = nullptr);
    ~VadModelSection() override;

    VadModelDownloadController& controller() { return controller_; }
    QCheckBox* toggle() const { return toggle_; }
    QWidget* notice() const { return notice_; }
    // The status row's current form and its one button (null while verifying).
    VadModelSectionModel::StatusForm statusForm() const { return form_; }
    QWidget* statusRow() const { return status_; }
    QPushButton* statusButton() const { return statusButton_; }

private:
    void refresh();
    void rebuildStatusRow();
    bool isVerified() const;

    AppSettings& appSettings_;
    ModelInventoryStore& inventory_;
    QString modelFolder_;
    VadModelDownloadController controller_;
    QCheckBox* toggle_;
    QWidget* notice_;
    QVBoxLayout* statusHost_;
    QWidget* status_ = nullptr;
    QPushButton* statusButton_ = nullptr;
    VadModelSectionModel::StatusForm form_ = VadModelSectionModel::StatusForm::notInstalled;
    VadModelDownloadController::State shownState_;
    bool shownVerified_ = false;
};

} // namespace wf
