#include "UI/Menu/TrayController.h"

#include "UI/Menu/TrayIcons.h"

#include "UI/Components/AccessibleWindows.h"
#include "UI/Components/WindowActivation.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace wf {

TrayController::TrayController(AppSceneModel& sceneModel, std::function<void()> quit,
                               TrayPanelView::QuickSettingsFactory quickSettings, QObject* parent)
    : QObject(parent)
    , scene_(sceneModel)
    , quit_(std::move(quit))
    , quickSettings_(std::move(quickSettings)) {
    popup_ = std::make_unique<TrayPanelContainer>(scene_, quit_, quickSettings_, nullptr, Qt::Popup);
    // A screen reader finds the open panel among the application's windows, by this name.
    popup_->setWindowTitle(QStringLiteral("Wortfunk"));
    popup_->setAccessibleName(QStringLiteral("Wortfunk"));
    exposePopupsToAccessibility();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        tray_->setToolTip(QStringLiteral("Wortfunk"));
        connect(tray_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) {
                        return;
                    }
                    if (popup_->isVisible()) {
                        closePanel();
                    } else {
                        openPanel();
                    }
                });
    }
    connect(&scene_, &AppSceneModel::changed, this, &TrayController::follow);
    follow();
    updateIcon();
    if (tray_) {
        tray_->show();
    }
}

TrayController::~TrayController() = default;

void TrayController::follow() {
    TrayModel* model = scene_.trayModel();
    if (model == followed_) {
        return;
    }
    if (followed_) {
        disconnect(followed_, nullptr, this, nullptr);
    }
    followed_ = model;
    if (model != nullptr) {
        connect(model, &TrayModel::stateChanged, this, &TrayController::updateIcon);
    }
    updateIcon();
}

void TrayController::updateIcon() {
    const QPalette palette = QApplication::palette();
    QIcon icon;
    QString name;
    if (!followed_) {
        icon = TrayIcons::fallbackIcon(palette);
        name = fallbackTrayIconName();
    } else {
        const TrayState state = followed_->state();
        icon = TrayIcons::trayIcon(state, palette);
        name = TrayIcons::loadBundled(trayIconSpec(state).resourceName).isNull()
                   ? fallbackTrayIconName()
                   : trayIconSpec(state).resourceName;
        if (!tray_) {
            Q_EMIT windowTitleSuggested(windowTitleWithState(state));
        }
    }
    if (tray_) {
        tray_->setIcon(icon);
    }
    if (name != iconName_) {
        iconName_ = name;
        Q_EMIT iconChanged(iconName_);
    }
}

void TrayController::openPanel(std::optional<QPoint> anchor) {
    // Some tray hosts report no usable icon geometry (an XEmbed icon sits at
    // the origin of its own socket); the pointer that just clicked the icon
    // is the better anchor then.
    QRect iconArea = tray_ ? tray_->geometry() : QRect();
    if (!iconArea.isValid() || iconArea.topLeft() == QPoint(0, 0)) {
        iconArea = QRect(anchor.value_or(QCursor::pos()), QSize(1, 1));
    } else if (anchor) {
        iconArea = QRect(*anchor, QSize(1, 1));
    }
    QScreen* screen = QGuiApplication::screenAt(iconArea.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    // No taller than the screen's free height: beyond it the panel scrolls.
    if (screen != nullptr) {
        popup_->setHeightLimit(screen->availableGeometry().height() - 8);
    }
    popup_->adjustSize();
    const QSize size = popup_->sizeHint().expandedTo(popup_->size());
    QPoint at(iconArea.center().x() - size.width() / 2, iconArea.bottom() + 4);
    if (screen != nullptr) {
        const QRect available = screen->availableGeometry();
        // Below the icon when it sits in the upper half, above it otherwise; kept on screen.
        if (iconArea.center().y() > available.center().y()) {
            at.setY(iconArea.top() - 4 - size.height());
        }
        at.setX(std::clamp(at.x(), available.left(),
                           std::max(available.left(), available.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), available.top(),
                           std::max(available.top(), available.bottom() + 1 - size.height())));
    }
    popup_->move(at);
    popup_->show();
    // The keyboard starts on the panel's first control.
    focusFirstControl(popup_.get());
}

void TrayController::closePanel() {
    popup_->hide();
}

TrayPanelContainer* TrayController::makeEmbeddedPanel(QWidget* parent) {
    return new TrayPanelContainer(scene_, quit_, quickSettings_, parent);
}

} // namespace wf
