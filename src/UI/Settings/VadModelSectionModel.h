#pragma once

#include "Models/ModelInventoryReads.h"
#include "Models/VadModelDownloadController.h"
#include "Settings/Setting.h"

#include <QObject>
#include <QString>
#include <vector>

namespace wf {

// "Stille-Gate (VAD)": the switch of the neural voice-activity check, the
// notice while it is on without its model, and the model's status (a
// download with its progress, the check, a failure, installed or not) with
// its actions. `changed` follows the switch, the inventory and the download;
// `statusChanged` only a new status. GUI thread.
class VadModelSectionModel : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        Setting<bool> enabled;
        // The installed models, where the download records the model.
        ModelInventoryReads inventory;
        // Resets the inventory's voice-activity entry.
        std::function<void()> forgetModel;
        // The "models" folder; the model lives in its "silero-vad" folder.
        QString modelsDir;
        // Makes the downloader into that folder.
        VadModelDownloadController::CoordinatorFactory coordinatorFactory;
    };
    explicit VadModelSectionModel(Inputs inputs, QObject* parent = nullptr);
    ~VadModelSectionModel() override;

    // The status row's form: a banner while a download runs, is checked or
    // failed; otherwise the installed row by the inventory alone.
    enum class StatusForm { downloading, verifying, failed, installed, notInstalled };

    bool vadEnabled() const { return in_.enabled.get(); }
    void setVadEnabled(bool on);
    bool isVerified() const;
    bool showsNotice() const;
    StatusForm statusForm() const;
    const VadModelDownloadController::State& downloadState() const { return controller_.state(); }
    VadModelDownloadController& controller() { return controller_; }

    void startDownload();
    void cancelDownload();
    void retryDownload();
    // Deletes the model folder (a failure, such as a folder already gone, is
    // ignored) and resets the inventory's voice-activity entry.
    void removeModel();

    static QString toggleTitle();
    static QString explanation();
    static QString missingModelNotice();
    static QString downloadingTitle();
    static QString verifyingText();
    static QString installedText();
    static QString notInstalledText();
    static QString cancelName();
    static QString retryName();
    static QString removeName();
    static QString loadName();

    // The notice under the toggle: the check is on, the model not verified
    // and no download running.
    static bool showsNotice(bool vadEnabled, bool isVerified, bool isActive);
    static StatusForm statusForm(VadModelDownloadController::State::Kind state, bool isVerified);
    // The "silero-vad" folder below the models folder.
    static QString modelFolder(const QString& modelsDir);

Q_SIGNALS:
    void changed();
    void statusChanged();

private:
    void refresh();

    Inputs in_;
    QString modelFolder_;
    VadModelDownloadController controller_;
    VadModelDownloadController::State shownState_;
    bool shownVerified_ = false;
    std::vector<SettingObserver> observers_;
};

} // namespace wf
