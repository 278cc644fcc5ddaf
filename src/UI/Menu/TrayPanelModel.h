#pragma once

#include "UI/Components/Palette.h"
#include "UI/Menu/TrayModel.h"

#include <functional>

namespace wf {

// Icons of the tray item per state (resource names; the idle one follows
// the panel's light or dark appearance).
struct TrayIconSpec {
    QString resourceName;
    bool isTemplate = false;
};
TrayIconSpec trayIconSpec(TrayState state);
// Shown until the menu-bar model is published, and for a missing resource.
inline QString fallbackTrayIconName() {
    return QStringLiteral("mic.fill");
}
// The main window's title while no tray host shows the state.
QString windowTitleWithState(TrayState state);

// What the tray panel shows, derived from the menu-bar model, and the
// panel's actions. GUI thread only.
class TrayPanelModel {
public:
    struct Badge {
        PaletteColor color;
        QString label;
    };
    struct HealthRow {
        QString title;
        TrayHealthSnapshot::Tint tint;
        QString label;
        std::optional<QString> detail; // none: no detail text at all
    };
    struct StatusRow {
        QString text;
        PaletteColor dotColor;
    };

    // `quit` ends the application ("Beenden").
    TrayPanelModel(TrayModel& model, std::function<void()> quit);

    TrayModel& model() const { return model_; }

    static QString appName() { return QStringLiteral("Wortfunk"); }
    // "v" + the version text.
    static QString versionText();
    static Badge badge(TrayState state);
    static PaletteColor tintColor(TrayHealthSnapshot::Tint tint);

    Badge stateBadge() const { return badge(model_.state()); }
    QString statusText() const { return model_.statusText(); }
    HealthRow engineRow() const { return healthRow(QStringLiteral("Engine"), model_.sttHealth()); }
    HealthRow smoothingRow() const {
        return healthRow(QString::fromUtf8("Glättung"), model_.smoothingHealth());
    }
    QString ramText() const;
    std::optional<StatusRow> egressRow() const;
    std::optional<StatusRow> liveStreamRow() const;
    // What the hotkey hears where that is less than every window.
    std::optional<StatusRow> hotkeyRow() const;
    bool livePillToggleVisible() const { return model_.livePillToggleVisible(); }
    bool livePillOn() const { return model_.livePillRuntimeEnabled(); }

    // The switch was flipped.
    void setLivePill(bool on) const;
    void showDashboard() const;
    void showSettings() const;
    void relaunch() const;
    void quit() const;
    // The panel opened (true) or closed (false).
    void panelVisibilityChanged(bool visible) const;

    static HealthRow healthRow(const QString& title, const std::optional<TrayHealthSnapshot>& snapshot);

private:
    TrayModel& model_;
    std::function<void()> quit_;
};

} // namespace wf
