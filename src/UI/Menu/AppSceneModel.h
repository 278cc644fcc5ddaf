#pragma once

#include "Layer3/SmoothingHealth.h"

#include <QObject>
#include <functional>
#include <memory>

namespace wf {

class MainWindowPresenter;
class QuickSettingsModel;
class TrayModel;
class QuickSettingsAvailability;
class SmoothingHealthMonitor;

// The meeting point of the tray's scenes (icon, panel, quick settings) and
// the shell assembly that owns it: starts empty and is filled during
// start-up; a scene shows a placeholder until what it needs is published.
// GUI thread only. Every assignment notifies, whatever the old value.
class AppSceneModel final : public QObject {
    Q_OBJECT

public:
    // Makes the model of one quick-settings block, over the settings and
    // the lexicon (the shell assembly's).
    using QuickSettingsModels = std::function<std::unique_ptr<QuickSettingsModel>()>;

    explicit AppSceneModel(QObject* parent = nullptr);

    MainWindowPresenter* presenter() const { return presenter_; }
    TrayModel* trayModel() const { return trayModel_; }
    const QuickSettingsModels& quickSettingsModels() const { return quickSettingsModels_; }
    QuickSettingsAvailability* quickSettingsAvailability() const { return quickSettingsAvailability_; }
    SmoothingHealthMonitor* smoothingHealth() const { return smoothingHealth_; }
    // The monitor's channel and the object whose life guards it; none without a monitor.
    SmoothingHealthChannel* smoothingHealthChannel() const;
    QObject* smoothingHealthOwner() const;

    void setPresenter(MainWindowPresenter* value);
    void setTrayModel(TrayModel* value);
    void setQuickSettingsModels(QuickSettingsModels value);
    void setQuickSettingsAvailability(QuickSettingsAvailability* value);
    void setSmoothingHealth(SmoothingHealthMonitor* value);

    // The tray panel can show its content: the tray model and the maker of
    // the quick settings' models are in.
    bool panelReady() const;

Q_SIGNALS:
    void changed();

private:
    MainWindowPresenter* presenter_ = nullptr;
    TrayModel* trayModel_ = nullptr;
    QuickSettingsModels quickSettingsModels_;
    QuickSettingsAvailability* quickSettingsAvailability_ = nullptr;
    SmoothingHealthMonitor* smoothingHealth_ = nullptr;
};

} // namespace wf
