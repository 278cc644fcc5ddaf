#include "UI/Menu/TrayPanelContainer.h"

#include "UI/Menu/QuickSettingsAvailability.h"

#include <QLabel>
#include <QVBoxLayout>

namespace wf {

TrayPanelContainer::TrayPanelContainer(AppSceneModel& sceneModel, std::function<void()> quit,
                                       TrayPanelView::QuickSettingsFactory quickSettings, QWidget* parent,
                                       Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , scene_(sceneModel)
    , quit_(std::move(quit))
    , quickSettings_(std::move(quickSettings)) {
    setObjectName(QStringLiteral("TrayPanelContainer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    placeholder_ = new QLabel(startingText(), this);
    placeholder_->setObjectName(QStringLiteral("startingPlaceholder"));
    placeholder_->setMargin(12);
    placeholder_->setFixedWidth(200);
    layout->addWidget(placeholder_);
    connect(&scene_, &AppSceneModel::changed, this, &TrayPanelContainer::follow);
    follow();
}

void TrayPanelContainer::follow() {
    if (panel_ || !scene_.panelReady()) {
        return;
    }
    TrayModel* model = scene_.trayModel();
    QPointer<TaskbarIconReflector> reflector = model->taskbarReflector;
    panel_ = new TrayPanelView(
        *model, quit_, quickSettings_,
        [reflector]() { return reflector ? reflector->currentIcon().value<QIcon>() : QIcon(); }, this);
    placeholder_->hide();
    layout()->addWidget(panel_);
    panel_->show();
    if (isVisible()) {
        opened();
    }
}

void TrayPanelContainer::opened() {
    if (!panel_) {
        return;
    }
    TrayModel* model = scene_.trayModel();
    model->refresh();
    if (QuickSettingsAvailability* availability = scene_.quickSettingsAvailability()) {
        availability->refresh();
    }
    if (!announcedOpen_) {
        announcedOpen_ = true;
        panel_->panelModel().panelVisibilityChanged(true);
    }
}

void TrayPanelContainer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    opened();
}

void TrayPanelContainer::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (panel_ && announcedOpen_) {
        announcedOpen_ = false;
        panel_->panelModel().panelVisibilityChanged(false);
    }
}

} // namespace wf
