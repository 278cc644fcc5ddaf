/*
 * Translates the values of MenuBarModel into what the tray panel draws (icon names, badges, tinted
 * rows, texts) and passes the panel's actions on to closures. Nothing is cached: each row is
 * worked out from the model when asked for, so a view has to ask again after a change. Closures
 * are checked at the moment of the call, and an unset one turns its action into nothing.
 */
#include "UI/Menu/MenuBarPanelModel.h"

#include "Diagnostics/AppVersion.h"

namespace wf {

namespace {
const QString kDash = QString(QChar(0x2014));
constexpr PaletteColor kGreen = PaletteColor::systemColor(PaletteColor::System::green);
constexpr PaletteColor kOrange = PaletteColor::systemColor(PaletteColor::System::orange);
constexpr PaletteColor kRed = PaletteColor::systemColor(PaletteColor::System::red);
} // namespace

MenuBarIcon menuBarIcon(MenuBarState state) {
    switch (state) {
    case MenuBarState::idle:
        return {QStringLiteral("Wortfunk-Topbar-template-22"), true};
    case MenuBarState::idleWarning:
        return {QStringLiteral("Wortfunk-Topbar-warning-amber-22"), false};
    case MenuBarState::recording:
        return {QStringLiteral("Wortfunk-Topbar-active-green-22"), false};
    case MenuBarState::notReady:
        return {QStringLiteral("Wortfunk-Topbar-error-red-22"), false};
    }
    // Reached only by a value outside the enumerators. With no default label, compilers can warn
    // when a new state is left out above.
    return {};
}

// Takes its wording from the badge so that title and panel agree: idle gives "Wortfunk — bereit".
QString windowTitleWithState(MenuBarState state) {
    return QStringLiteral("Wortfunk — ") + MenuBarPanelModel::badge(state).label;
}

MenuBarPanelModel::MenuBarPanelModel(MenuBarModel& model, std::function<void()> quit)
    : model_(model)
    , quit_(std::move(quit)) {}

QString MenuBarPanelModel::versionText() {
    return QStringLiteral("v") + AppVersion::display();
}

// Idle and recording share green, so only the label tells them apart here.
MenuBarPanelModel::Badge MenuBarPanelModel::badge(MenuBarState state) {
    switch (state) {
    case MenuBarState::idle:
        return {kGreen, QStringLiteral("bereit")};
    case MenuBarState::idleWarning:
        return {kOrange, QString::fromUtf8("Glättung eingeschränkt")};
    case MenuBarState::recording:
        return {kGreen, QStringLiteral("nimmt auf")};
    case MenuBarState::notReady:
        return {kRed, QStringLiteral("nicht bereit")};
    }
    return {};
}

PaletteColor MenuBarPanelModel::tintColor(MenuBarHealthSnapshot::Tint tint) {
    switch (tint) {
    case MenuBarHealthSnapshot::Tint::green:
        return kGreen;
    case MenuBarHealthSnapshot::Tint::amber:
        return kOrange;
    case MenuBarHealthSnapshot::Tint::red:
        return kRed;
    case MenuBarHealthSnapshot::Tint::neutral:
        return PaletteColor::systemColor(PaletteColor::System::secondaryLabel, 0.5);
    }
    return {};
}

MenuBarPanelModel::HealthRow MenuBarPanelModel::healthRow(const QString& title,
                                                          const std::optional<MenuBarHealthSnapshot>& snapshot) {
    // No snapshot still gives a row, neutral with a dash, so the panel keeps its line before any
    // health is known.
    if (!snapshot) {
        return {title, MenuBarHealthSnapshot::Tint::neutral, kDash, std::nullopt};
    }
    // An empty detail becomes `std::nullopt`, so a view needs just one test for "no detail".
    return {title, snapshot->tint, snapshot->label,
            snapshot->detail.isEmpty() ? std::nullopt : std::optional<QString>(snapshot->detail)};
}

QString MenuBarPanelModel::ramText() const {
    return model_.ramUsageLine().value_or(kDash);
}

// Without a status text there is no row at all. The health flag starts out false in the model, so
// a text set before the flag shows red.
std::optional<MenuBarPanelModel::StatusRow> MenuBarPanelModel::egressRow() const {
    if (!model_.egressStatus()) {
        return std::nullopt;
    }
    return StatusRow{*model_.egressStatus(), model_.egressHealthy() ? kGreen : kRed};
}

// Same rule as the egress row, but an unhealthy stream is orange rather than red.
std::optional<MenuBarPanelModel::StatusRow> MenuBarPanelModel::liveStreamRow() const {
    if (!model_.liveStreamStatus()) {
        return std::nullopt;
    }
    return StatusRow{*model_.liveStreamStatus(), model_.liveStreamIsHealthy() ? kGreen : kOrange};
}

// The model is updated before the closure runs, so a closure that reads the model sees the new
// value. Without a closure the flag still changes.
void MenuBarPanelModel::setLivePill(bool on) const {
    model_.setLivePillRuntimeEnabled(on);
    if (model_.onToggleLivePill) {
        model_.onToggleLivePill(on);
    }
}

void MenuBarPanelModel::showDashboard() const {
    if (model_.onShowDashboard) {
        model_.onShowDashboard();
    }
}

void MenuBarPanelModel::showSettings() const {
    if (model_.onShowSettings) {
        model_.onShowSettings();
    }
}

void MenuBarPanelModel::relaunch() const {
    if (model_.onRelaunch) {
        model_.onRelaunch();
    }
}

void MenuBarPanelModel::quit() const {
    if (quit_) {
        quit_();
    }
}

void MenuBarPanelModel::panelVisibilityChanged(bool visible) const {
    if (model_.onPanelVisibilityChange) {
        model_.onPanelVisibilityChange(visible);
    }
}

} // namespace wf
