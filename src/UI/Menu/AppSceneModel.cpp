/*
 * Keeps the objects the tray's scenes read and emits the same changed() from each setter, so a
 * listener has to ask the getters what is there now. The raw pointers are neither deleted nor
 * watched here: whoever sets one has to replace it before its object goes.
 */
#include "UI/Menu/AppSceneModel.h"

#include "Supervision/SmoothingHealthMonitor.h"

namespace wf {

AppSceneModel::AppSceneModel(QObject* parent)
    : QObject(parent) {}

void AppSceneModel::setPresenter(MainWindowPresenter* value) {
    presenter_ = value;
    Q_EMIT changed();
}
void AppSceneModel::setTrayModel(TrayModel* value) {
    trayModel_ = value;
    Q_EMIT changed();
}
void AppSceneModel::setQuickSettingsModels(QuickSettingsModels value) {
    quickSettingsModels_ = std::move(value);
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

SmoothingHealthChannel* AppSceneModel::smoothingHealthChannel() const {
    return smoothingHealth_ != nullptr ? &smoothingHealth_->channel() : nullptr;
}

QObject* AppSceneModel::smoothingHealthOwner() const {
    return smoothingHealth_;
}

// The presenter, the availability and the health monitor can still be null when this is true.
bool AppSceneModel::panelReady() const {
    return trayModel_ != nullptr && quickSettingsModels_ != nullptr;
}

} // namespace wf
