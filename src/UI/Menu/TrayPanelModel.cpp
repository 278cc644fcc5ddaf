/*
 * Translates the tray model's values into what the panel shows: icon names, badges, colours and
 * optional rows. User actions go the other way, through closures that are called only when set.
 * Rows are computed from the model at each call and not cached, so a caller must ask again after
 * the model reports a change.
 */
#include "UI/Menu/TrayPanelModel.h"

#include "Diagnostics/AppVersion.h"

namespace wf {

namespace {
const QString kDash = QString(QChar(0x2014));
constexpr PaletteColor kGreen = PaletteColor::systemColor(PaletteColor::System::green);
constexpr PaletteColor kOrange = PaletteColor::systemColor(PaletteColor::System::orange);
constexpr PaletteColor kRed = PaletteColor::systemColor(PaletteColor::System::red);
} // namespace

// Only the idle icon is marked as a template and so takes the palette's text colour; the others
// carry their state in their own colour.
TrayIconSpec trayIconSpec(TrayState state) {
    switch (state) {
    case TrayState::idle:
        return {QStringLiteral("Wortfunk-Topbar-template-22"), true};
    case TrayState::idleWarning:
        return {QStringLiteral("Wortfunk-Topbar-warning-amber-22"), false};
    case TrayState::recording:
        return {QStringLiteral("Wortfunk-Topbar-active-green-22"), false};
    case TrayState::notReady:
        return {QStringLiteral("Wortfunk-Topbar-error-red-22"), false};
    }
    return {};
}

// Reuses the badge label, so title and panel agree: idle gives "Wortfunk — bereit".
QString windowTitleWithState(TrayState state) {
    return QStringLiteral("Wortfunk — ") + TrayPanelModel::badge(state).label;
}

TrayPanelModel::TrayPanelModel(TrayModel& model, std::function<void()> quit)
    : model_(model)
    , quit_(std::move(quit)) {}

QString TrayPanelModel::versionText() {
    return QStringLiteral("v") + AppVersion::display();
}

// Idle and recording share green, so only the label tells them apart.
TrayPanelModel::Badge TrayPanelModel::badge(TrayState state) {
    switch (state) {
    case TrayState::idle:
        return {kGreen, QStringLiteral("bereit")};
    case TrayState::idleWarning:
        return {kOrange, QString::fromUtf8("Glättung eingeschränkt")};
    case TrayState::recording:
        return {kGreen, QStringLiteral("nimmt auf")};
    case TrayState::notReady:
        return {kRed, QStringLiteral("nicht bereit")};
    }
    return {};
}

PaletteColor TrayPanelModel::tintColor(TrayHealthSnapshot::Tint tint) {
    switch (tint) {
    case TrayHealthSnapshot::Tint::green:
        return kGreen;
    case TrayHealthSnapshot::Tint::amber:
        return kOrange;
    case TrayHealthSnapshot::Tint::red:
        return kRed;
    case TrayHealthSnapshot::Tint::neutral:
        return PaletteColor::systemColor(PaletteColor::System::secondaryLabel, 0.5);
    }
    return {};
}

TrayPanelModel::HealthRow TrayPanelModel::healthRow(const QString& title,
                                                    const std::optional<TrayHealthSnapshot>& snapshot) {
    // No snapshot yet gives a neutral row with a dash, so the row keeps its place instead of
    // vanishing.
    if (!snapshot) {
        return {title, TrayHealthSnapshot::Tint::neutral, kDash, std::nullopt};
    }
    // An empty detail becomes no detail: smoothing that is off arrives as "Aus" with an empty
    // string and leaves as a label alone.
    return {title, snapshot->tint, snapshot->label,
            snapshot->detail.isEmpty() ? std::nullopt : std::optional<QString>(snapshot->detail)};
}

QString TrayPanelModel::ramText() const {
    return model_.ramUsageLine().value_or(kDash);
}

// The text decides whether there is a row, the flag only its colour; as the flag starts false, a
// text set alone shows red.
std::optional<TrayPanelModel::StatusRow> TrayPanelModel::egressRow() const {
    if (!model_.egressStatus()) {
        return std::nullopt;
    }
    return StatusRow{*model_.egressStatus(), model_.egressHealthy() ? kGreen : kRed};
}

std::optional<TrayPanelModel::StatusRow> TrayPanelModel::hotkeyRow() const {
    if (!model_.hotkeyLimit()) {
        return std::nullopt;
    }
    // A limit has no healthy form, so its presence alone means orange.
    return StatusRow{*model_.hotkeyLimit(), kOrange};
}

std::optional<TrayPanelModel::StatusRow> TrayPanelModel::liveStreamRow() const {
    if (!model_.liveStreamStatus()) {
        return std::nullopt;
    }
    // An unhealthy live stream is orange, where the egress row would turn red.
    return StatusRow{*model_.liveStreamStatus(), model_.liveStreamIsHealthy() ? kGreen : kOrange};
}

// Const covers this object only; the model it refers to does change.
void TrayPanelModel::setLivePill(bool on) const {
    // The model is updated before the closure runs, so the closure already sees the new value. The
    // next refresh overwrites it from livePillStateProvider, which therefore has to follow the
    // toggle.
    model_.setLivePillRuntimeEnabled(on);
    if (model_.onToggleLivePill) {
        // Called even when the value was already the same; only the model's own signal is held
        // back then.
        model_.onToggleLivePill(on);
    }
}

void TrayPanelModel::showDashboard() const {
    if (model_.onShowDashboard) {
        model_.onShowDashboard();
    }
}

void TrayPanelModel::showSettings() const {
    if (model_.onShowSettings) {
        model_.onShowSettings();
    }
}

void TrayPanelModel::relaunch() const {
    if (model_.onRelaunch) {
        model_.onRelaunch();
    }
}

void TrayPanelModel::quit() const {
    if (quit_) {
        quit_();
    }
}

// Passes on each call without comparing it to the last; TrayPanelContainer keeps the pairs of true
// and false in order, and refreshes the model before it reports true.
void TrayPanelModel::panelVisibilityChanged(bool visible) const {
    if (model_.onPanelVisibilityChange) {
        model_.onPanelVisibilityChange(visible);
    }
}

} // namespace wf
