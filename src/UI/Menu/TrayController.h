#pragma once

#include "UI/Menu/TrayPanelContainer.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

namespace wf {

// The tray item: its icon follows the menu-bar state; a click opens the
// panel as a popup beside it. Where the desktop has no tray host, the
// panel's content is offered for the main window instead and the state is
// reported as a window title. GUI thread only; lives for the process.
class TrayController final : public QObject {
    Q_OBJECT

public:
    TrayController(AppSceneModel& sceneModel, std::function<void()> quit,
                   TrayPanelView::QuickSettingsFactory quickSettings = nullptr, QObject* parent = nullptr);
    ~TrayController() override;

    // Whether a tray host showed the item.
    bool trayAvailable() const { return tray_ != nullptr; }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    TrayPanelContainer* popup() const { return popup_.get(); }
    // The resource name of the icon shown now ("mic.fill" before the model).
    const QString& iconName() const { return iconName_; }

    // Opens the panel beside the tray item (or at `anchor` when given).
    void openPanel(std::optional<QPoint> anchor = std::nullopt);
    void closePanel();

    // A panel container for the main window, for desktops without tray host.
    TrayPanelContainer* makeEmbeddedPanel(QWidget* parent);

Q_SIGNALS:
    // The icon changed to `iconName`.
    void iconChanged(const QString& iconName);
    // Without tray host: the main window's title that shows the state.
    void windowTitleSuggested(const QString& title);

private:
    void follow();
    void updateIcon();

    AppSceneModel& scene_;
    std::function<void()> quit_;
    TrayPanelView::QuickSettingsFactory quickSettings_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<TrayPanelContainer> popup_;
    QPointer<TrayModel> followed_;
    QString iconName_;
};

} // namespace wf
