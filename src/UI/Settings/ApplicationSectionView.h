#pragma once

#include "UI/Settings/AutostartEntry.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace wf {

class AppSettings;
class SettingsBannerShell;
class SettingsUpdatePort;

// The "App" section: version, speech engine and language; the update card
// over the update controller; the autostart switch with its note or error;
// the restart button. GUI thread only.
class ApplicationSectionView : public QWidget {
    Q_OBJECT

public:
    struct Input {
        AppSettings& settings;
        SettingsUpdatePort* updates = nullptr; // none: the card's controls stay disabled
        AutostartEntry autostart;
        std::function<void()> relaunch;
    };

    explicit ApplicationSectionView(Input input, QWidget* parent = nullptr);

    QLabel* engineLabel() const { return engine_; }
    QLabel* lastCheckLabel() const { return lastCheck_; }
    SettingsBannerShell* foundUpdateCard() const { return foundCard_; }
    QLabel* foundUpdateText() const { return foundText_; }
    QPushButton* installButton() const { return install_; }
    QCheckBox* autoCheckSwitch() const { return autoCheck_; }
    QCheckBox* autoInstallSwitch() const { return autoInstall_; }
    QPushButton* checkNowButton() const { return checkNow_; }
    QCheckBox* autostartSwitch() const { return autostartSwitch_; }
    QLabel* autostartNote() const { return autostartNote_; }
    QPushButton* relaunchButton() const { return relaunchButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // An update controller with an update source is there.
    bool canCheck() const;
    void readUpdateSettings();
    void refreshFoundUpdate();
    void applyAutostart(bool enabled);

    AppSettings& settings_;
    QPointer<SettingsUpdatePort> updates_;
    AutostartEntry autostart_;
    std::function<void()> relaunch_;
    QLabel* engine_;
    QLabel* lastCheck_;
    SettingsBannerShell* foundCard_;
    QLabel* foundText_;
    QPushButton* install_;
    QCheckBox* autoCheck_;
    QCheckBox* autoInstall_;
    QPushButton* checkNow_;
    QCheckBox* autostartSwitch_;
    QLabel* autostartNote_;
    QPushButton* relaunchButton_;
};

} // namespace wf
