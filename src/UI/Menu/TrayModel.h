#pragma once

#include "Dictation/StatusBarDisplaying.h"
#include "UI/Menu/TaskbarIconReflector.h"
#include "UI/Menu/TrayHealth.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

namespace wf {

// Everything the tray icon, its panel and the application icon show, and the
// closures through which the composition root connects the panel to the
// rest of the application. GUI thread only. Setters notify only on change.
class TrayModel final : public QObject {
    Q_OBJECT

public:
    static QString noDictationToday() { return QStringLiteral("Noch kein Diktat heute"); }

    explicit TrayModel(QObject* parent = nullptr);

    TrayState state() const { return state_; }
    const QString& statusText() const { return statusText_; }
    const std::optional<QString>& egressStatus() const { return egressStatus_; }
    bool egressHealthy() const { return egressHealthy_; }
    const std::optional<QString>& liveStreamStatus() const { return liveStreamStatus_; }
    bool liveStreamIsHealthy() const { return liveStreamIsHealthy_; }
    bool livePillToggleVisible() const { return livePillToggleVisible_; }
    bool livePillRuntimeEnabled() const { return livePillRuntimeEnabled_; }
    const std::optional<TrayHealthSnapshot>& sttHealth() const { return sttHealth_; }
    const std::optional<TrayHealthSnapshot>& smoothingHealth() const { return smoothingHealth_; }
    const std::optional<QString>& ramUsageLine() const { return ramUsageLine_; }
    // What the hotkey hears where that is less than every window (the
    // panel's hotkey row).
    const std::optional<QString>& hotkeyLimit() const { return hotkeyLimit_; }

    void setStatusText(const QString& text);
    void setEgressStatus(const std::optional<QString>& text);
    void setEgressHealthy(bool healthy);
    void setLiveStreamStatus(const std::optional<QString>& text);
    void setLiveStreamIsHealthy(bool healthy);
    void setLivePillToggleVisible(bool visible);
    void setLivePillRuntimeEnabled(bool enabled);
    void setSttHealth(const std::optional<TrayHealthSnapshot>& snapshot);
    void setSmoothingHealth(const std::optional<TrayHealthSnapshot>& snapshot);
    void setRamUsageLine(const std::optional<QString>& line);
    void setHotkeyLimit(const std::optional<QString>& line);

    // Held weakly; receives every applied state.
    QPointer<TaskbarIconReflector> taskbarReflector;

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
    void applyState(TrayState state);
    // Re-applies idle while the state is idle or idleWarning.
    void refreshIdleAppearance();

Q_SIGNALS:
    void stateChanged(TrayState state);
    // Any field other than the state changed.
    void contentChanged();

private:
    template <typename T> void assign(T& field, const T& value);

    TrayState state_ = TrayState::idle;
    QString statusText_ = noDictationToday();
    std::optional<QString> egressStatus_;
    bool egressHealthy_ = false;
    std::optional<QString> liveStreamStatus_;
    bool liveStreamIsHealthy_ = false;
    bool livePillToggleVisible_ = false;
    bool livePillRuntimeEnabled_ = false;
    std::optional<TrayHealthSnapshot> sttHealth_;
    std::optional<TrayHealthSnapshot> smoothingHealth_;
    std::optional<QString> ramUsageLine_;
    std::optional<QString> hotkeyLimit_;
};

// The only way other subsystems change the menu-bar state. Callable from any
// thread: the state is applied on the GUI thread afterwards, also when the
// caller is the GUI thread itself, in the order of the calls.
class TrayStateBridge final : public StatusBarDisplaying {
public:
    explicit TrayStateBridge(TrayModel& model);
    void setState(TrayState state) override;

private:
    TrayModel& model_;
};

} // namespace wf
