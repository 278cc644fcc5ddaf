#include "UI/Menu/AppSceneModel.h"

namespace wf {

AppSceneModel& AppSceneModel::shared() {
    // Lives for the whole process; never destroyed.
    static auto* instance = new AppSceneModel();
    return *instance;
}

AppSceneModel::AppSceneModel(QObject* parent)
    : QObject(parent) {}

void AppSceneModel::setPresenter(MainWindowPresenter* value) {
    presenter_ = value;
    Q_EMIT changed();
}
void AppSceneModel::setTrayModel(TrayModel* value) {
    menuBarModel_ = value;
    Q_EMIT changed();
}
void AppSceneModel::setAppSettings(AppSettings* value) {
    appSettings_ = value;
    Q_EMIT changed();
}
void AppSceneModel::setLexiconStore(LexiconStore* value) {
    lexiconStore_ = value;
    Q_EMIT changed();
}
void AppSceneModel::setQuickSettingsAvailability(QuickSettingsAvailability* value) {
    quickSettingsAvailability_ = value;
    Q_EMIT changed();
}
void AppSceneModel::setSmoothingHealth(SmoothingHealthMonitor* value) {
    smoothingHealth_ = value;
    Q_EMIT changed();
}

bool AppSceneModel::panelReady() const {
    return menuBarModel_ != nullptr && appSettings_ != nullptr && lexiconStore_ != nullptr;
}

} // namespace wf
