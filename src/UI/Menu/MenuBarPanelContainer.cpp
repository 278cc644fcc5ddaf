/*
 * Hosts the tray panel: a placeholder text stands in until the scene model reports the panel
 * ready, then the real panel is built once and takes its place. The constructor and the scene's
 * change signal run the same check. Showing the widget refreshes the data the panel draws from,
 * and showing and hiding also report the visibility, with a flag that keeps those reports paired.
 */
#include "UI/Menu/MenuBarPanelContainer.h"

#include "UI/Menu/QuickSettingsAvailability.h"

#include <QLabel>
#include <QVBoxLayout>

namespace wf {

MenuBarPanelContainer::MenuBarPanelContainer(AppSceneModel& sceneModel, std::function<void()> quit,
                                             MenuBarPanelView::QuickSettingsFactory quickSettings,
                                             QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , scene_(sceneModel)
    , quit_(std::move(quit))
    , quickSettings_(std::move(quickSettings)) {
    setObjectName(QStringLiteral("MenuBarPanelContainer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the container to its layout's size hint, so it resizes by itself when the panel
    // replaces the placeholder.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    placeholder_ = new QLabel(startingText(), this);
    placeholder_->setObjectName(QStringLiteral("startingPlaceholder"));
    placeholder_->setMargin(12);
    placeholder_->setFixedWidth(200);
    layout->addWidget(placeholder_);
    connect(&scene_, &AppSceneModel::changed, this, &MenuBarPanelContainer::follow);
    // The scene may be ready already, in which case no further change signal need come.
    follow();
}

void MenuBarPanelContainer::follow() {
    if (panel_ || !scene_.panelReady()) {
        return;
    }
    MenuBarModel* model = scene_.menuBarModel();
    // Held weakly by the icon closure, which yields an empty icon once the reflector is gone.
    QPointer<DockIconReflector> reflector = model->dockReflector;
    panel_ = new MenuBarPanelView(*model, quit_, quickSettings_, [reflector]() {
        return reflector ? reflector->currentIcon().value<QIcon>() : QIcon();
    }, this);
    placeholder_->hide();
    layout()->addWidget(panel_);
    panel_->show();
    // The show event came before the panel existed, so its work is made up for here.
    if (isVisible()) {
        opened();
    }
}

void MenuBarPanelContainer::opened() {
    if (!panel_) {
        return;
    }
    MenuBarModel* model = scene_.menuBarModel();
    model->refresh();
    if (QuickSettingsAvailability* availability = scene_.quickSettingsAvailability()) {
        availability->refresh();
    }
    if (!announcedOpen_) {
        announcedOpen_ = true;
        panel_->panelModel().panelVisibilityChanged(true);
    }
}

void MenuBarPanelContainer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    opened();
}

void MenuBarPanelContainer::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (panel_ && announcedOpen_) {
        announcedOpen_ = false;
        panel_->panelModel().panelVisibilityChanged(false);
    }
}

} // namespace wf
