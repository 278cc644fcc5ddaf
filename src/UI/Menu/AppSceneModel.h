#pragma once

#include "Layer3/SmoothingHealth.h"

#include <QObject>

namespace wf {

class AppSettings;
class LexiconStore;
class MainWindowPresenter;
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
    explicit AppSceneModel(QObject* parent = nullptr);

    MainWindowPresenter* presenter() const { return presenter_; }
    TrayModel* trayModel() const { return trayModel_; }
    AppSettings* appSettings() const { return appSettings_; }
    LexiconStore* lexiconStore() const { return lexiconStore_; }
    QuickSettingsAvailability* quickSettingsAvailability() const { return quickSettingsAvailability_; }
    SmoothingHealthMonitor* smoothingHealth() const { return smoothingHealth_; }
    // The monitor's channel and the object whose life guards it; none without a monitor.
    SmoothingHealthChannel* smoothingHealthChannel() const;
    QObject* smoothingHealthOwner() const;

    void setPresenter(MainWindowPresenter* value);
    void setTrayModel(TrayModel* value);
    void setAppSettings(AppSettings* value);
    void setLexiconStore(LexiconStore* value);
    void setQuickSettingsAvailability(QuickSettingsAvailability* value);
    void setSmoothingHealth(SmoothingHealthMonitor* value);

    // The tray panel can show its content: model, settings and lexicon are in.
    bool panelReady() const;

Q_SIGNALS:
    void changed();

private:
    MainWindowPresenter* presenter_ = nullptr;
    TrayModel* trayModel_ = nullptr;
    AppSettings* appSettings_ = nullptr;
    LexiconStore* lexiconStore_ = nullptr;
    QuickSettingsAvailability* quickSettingsAvailability_ = nullptr;
    SmoothingHealthMonitor* smoothingHealth_ = nullptr;
};

} // namespace wf
