#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace wf {

class ApplicationSectionModel;
class SettingsBannerShell;

// The "App" section: version, speech engine and language; the update card
// over the update controller; the autostart switch with its note or error;
// the restart button. Lays out and binds its model, which outlives it. GUI
// thread only.
class ApplicationSectionView : public QWidget {
    Q_OBJECT

public:
    explicit ApplicationSectionView(ApplicationSectionModel& model, QWidget* parent = nullptr);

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
    void readUpdateSettings();
    void refreshFoundUpdate();
    void refreshAutostartNote();

    ApplicationSectionModel& model_;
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
