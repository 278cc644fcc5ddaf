#include "UI/MainWindow/MainWindowPresenter.h"

namespace wf {

QString rawValue(MainWindowSection section) {
    switch (section) {
    case MainWindowSection::home:
        return QStringLiteral("home");
    case MainWindowSection::settings:
        return QStringLiteral("settings");
    }
    return QStringLiteral("home");
}

MainViewModel::MainViewModel(QObject* parent)
    : QObject(parent) {}

void MainViewModel::setSelectedSection(MainWindowSection section) {
    if (selectedSection_ == section) {
        return;
    }
    selectedSection_ = section;
    Q_EMIT selectedSectionChanged();
}

void MainViewModel::setFirstLaunchSheetEngine(std::optional<LocalSTTEngine> engine) {
    firstLaunchSheetEngine_ = engine;
    Q_EMIT firstLaunchSheetEngineChanged();
}

void MainViewModel::setSettingsScrollTarget(std::optional<QString> section) {
    settingsScrollTarget_ = std::move(section);
    Q_EMIT settingsScrollTargetChanged();
}

MainWindowPresenter::MainWindowPresenter(MainViewModel& viewModel, QObject* parent)
    : QObject(parent), viewModel_(viewModel) {}

void MainWindowPresenter::show(MainWindowSection section) {
    viewModel_.setSelectedSection(section);
    present();
}

void MainWindowPresenter::openSettingsSTT() {
    viewModel_.setSettingsScrollTarget(QStringLiteral("stt-backend"));
    show(MainWindowSection::settings);
}

void MainWindowPresenter::triggerFirstLaunchSheet(LocalSTTEngine engine) {
    viewModel_.setFirstLaunchSheetEngine(engine);
    present();
}

void MainWindowPresenter::setBringToFront(std::function<void()> bringToFront) {
    bringToFront_ = std::move(bringToFront);
    if (bringToFront_ && pendingPresentation_) {
        pendingPresentation_ = false;
        bringToFront_();
    }
}

void MainWindowPresenter::reportRecorderActive(bool active) {
    if (onRecorderActiveChange) {
        onRecorderActiveChange(active);
    }
}

void MainWindowPresenter::present() {
    if (bringToFront_) {
        bringToFront_();
    } else {
        pendingPresentation_ = true;
    }
}

} // namespace wf
