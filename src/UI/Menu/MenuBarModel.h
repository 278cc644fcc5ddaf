#pragma once

#include "Dictation/StatusBarDisplaying.h"
#include "UI/Menu/DockIconReflector.h"
#include "UI/Menu/MenuBarHealth.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

namespace wf {

// Everything the tray icon, its panel and the application icon show, and the
// closures through which the composition root connects the panel to the
// rest of the application. GUI thread only. Setters notify only on change.
class MenuBarModel final : public QObject {
    Q_OBJECT

public:
    static QString noDictationToday() { return QStringLiteral("Noch kein Diktat heute"); }

    explicit MenuBarModel(QObject* parent = nullptr);

    MenuBarState state() const { return state_; }
    const QString& statusText() const { return statusText_; }
    const std::optional<QString>& egressStatus() const { return egressStatus_; }
    bool egressHealthy() const { return egressHealthy_; }
    const std::optional<QString>& liveStreamStatus() const { return liveStreamStatus_; }
    bool liveStreamIsHealthy() const { return liveStreamIsHealthy_; }
    bool livePillToggleVisible() const { return livePillToggleVisible_; }
    bool livePillRuntimeEnabled() const { return livePillRuntimeEnabled_; }
    const std::optional<MenuBarHealthSnapshot>& sttHealth() const { return sttHealth_; }
    const std::optional<MenuBarHealthSnapshot>& smoothingHealth() const { return smoothingHealth_; }
    const std::optional<QString>& ramUsageLine() const { return ramUsageLine_; }

    void setStatusText(const QString& text);
    void setEgressStatus(const std::optional<QString>& text);
    void setEgressHealthy(bool healthy);
    void setLiveStreamStatus(const std::optional<QString>& text);
    void setLiveStreamIsHealthy(bool healthy);
    void setLivePillToggleVisible(bool visible);
    void setLivePillRuntimeEnabled(bool enabled);
    void setSttHealth(const std::optional<MenuBarHealthSnapshot>& snapshot);
    void setSmoothingHealth(const std::optional<MenuBarHealthSnapshot>& snapshot);
    void setRamUsageLine(const std::optional<QString>& line);

    // Held weakly; receives every applied state.
    QPointer<DockIconReflector> dockReflector;

    // Set once by the composition root during start-up.
    std::function<bool()> idleHealthWarningProvider;
    std::function<void()> onShowDashboard;
    std::function<void()> onShowSettings;
    std::function<void()> onRelaunch;
    std::function<QString()> statusTextProvider;
    std::function<void(bool)> onPanelVisibilityChange;
    std::function<std::optional<QString>()> egressStatusProvider;
    std::function<std::optional<QString>()> liveStreamStatusProvider;
    std::function<bool()> livePillVisibilityProvider;
    std::function<bool()> livePillStateProvider;
    std::function<void(bool)> onToggleLivePill;

    // Pulls the provider-backed fields.
    void refresh();
    // Stores the effective state (idle becomes idleWarning while a health
    // warning stands) and updates the application icon.
    void applyState(MenuBarState state);
    // Re-applies idle while the state is idle or idleWarning.
    void refreshIdleAppearance();

Q_SIGNALS:
    void stateChanged(MenuBarState state);
    // Any field other than the state changed.
    void contentChanged();

private:
    template <typename T> void assign(T& field, const T& value);

    MenuBarState state_ = MenuBarState::idle;
    QString statusText_ = noDictationToday();
    std::optional<QString> egressStatus_;
    bool egressHealthy_ = false;
    std::optional<QString> liveStreamStatus_;
    bool liveStreamIsHealthy_ = false;
    bool livePillToggleVisible_ = false;
    bool livePillRuntimeEnabled_ = false;
    std::optional<MenuBarHealthSnapshot> sttHealth_;
    std::optional<MenuBarHealthSnapshot> smoothingHealth_;
    std::optional<QString> ramUsageLine_;
};

// The only way other subsystems change the menu-bar state. Callable from any
// thread: the state is applied on the GUI thread afterwards, also when the
// caller is the GUI thread itself, in the order of the calls.
class MenuBarStateBridge final : public StatusBarDisplaying {
public:
    explicit MenuBarStateBridge(MenuBarModel& model);
    void setState(MenuBarState state) override;

private:
    MenuBarModel& model_;
};

} // namespace wf
