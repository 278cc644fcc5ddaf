/*
 * Holds what the tray menu shows and signals changes to it. Texts, flags and snapshots go through
 * assign() and end in contentChanged(); refresh() pulls some of them from optional providers,
 * while the health snapshots and the RAM line change only through their setters. The state takes
 * its own path through applyState() to stateChanged(), and MenuBarStateBridge queues calls to it.
 */
#include "UI/Menu/MenuBarModel.h"

#include <QMetaObject>

namespace wf {

MenuBarModel::MenuBarModel(QObject* parent)
    : QObject(parent) {}

template <typename T> void MenuBarModel::assign(T& field, const T& value) {
    if (field == value) {
        return;
    }
    field = value;
    Q_EMIT contentChanged();
}

void MenuBarModel::setStatusText(const QString& text) {
    assign(statusText_, text);
}
void MenuBarModel::setEgressStatus(const std::optional<QString>& text) {
    assign(egressStatus_, text);
}
void MenuBarModel::setEgressHealthy(bool healthy) {
    assign(egressHealthy_, healthy);
}
void MenuBarModel::setLiveStreamStatus(const std::optional<QString>& text) {
    assign(liveStreamStatus_, text);
}
void MenuBarModel::setLiveStreamIsHealthy(bool healthy) {
    assign(liveStreamIsHealthy_, healthy);
}
void MenuBarModel::setLivePillToggleVisible(bool visible) {
    assign(livePillToggleVisible_, visible);
}
void MenuBarModel::setLivePillRuntimeEnabled(bool enabled) {
    assign(livePillRuntimeEnabled_, enabled);
}
void MenuBarModel::setSttHealth(const std::optional<MenuBarHealthSnapshot>& snapshot) {
    assign(sttHealth_, snapshot);
}
void MenuBarModel::setSmoothingHealth(const std::optional<MenuBarHealthSnapshot>& snapshot) {
    assign(smoothingHealth_, snapshot);
}
void MenuBarModel::setRamUsageLine(const std::optional<QString>& line) {
    assign(ramUsageLine_, line);
}

void MenuBarModel::refresh() {
    // Without a provider the status text keeps its last value, whereas the entries below fall back
    // to empty or false.
    if (statusTextProvider) {
        setStatusText(statusTextProvider());
    }
    setEgressStatus(egressStatusProvider ? egressStatusProvider() : std::nullopt);
    setLiveStreamStatus(liveStreamStatusProvider ? liveStreamStatusProvider() : std::nullopt);
    setLivePillToggleVisible(livePillVisibilityProvider ? livePillVisibilityProvider() : false);
    setLivePillRuntimeEnabled(livePillStateProvider ? livePillStateProvider() : false);
}

void MenuBarModel::applyState(MenuBarState state) {
    MenuBarState effective = state;
    if (state == MenuBarState::idle && idleHealthWarningProvider && idleHealthWarningProvider()) {
        effective = MenuBarState::idleWarning;
    }
    if (effective != state_) {
        state_ = effective;
        Q_EMIT stateChanged(state_);
    }
    // Outside the comparison above, so the reflector is told even when the state stays the same.
    if (dockReflector) {
        dockReflector->apply(effective);
    }
}

void MenuBarModel::refreshIdleAppearance() {
    if (state_ == MenuBarState::idle || state_ == MenuBarState::idleWarning) {
        // Passes idle rather than state_: applyState() asks the warning provider only for idle, so
        // a stored idleWarning passed back in would never clear.
        applyState(MenuBarState::idle);
    }
}

MenuBarStateBridge::MenuBarStateBridge(MenuBarModel& model)
    : model_(model) {}

void MenuBarStateBridge::setState(MenuBarState state) {
    MenuBarModel* model = &model_;
    // Queued on the model's thread, so the state has not changed yet when this returns, even on
    // that thread. Qt drops the call if the model is destroyed first, and the lambda does not need
    // the bridge to live on.
    QMetaObject::invokeMethod(model, [model, state]() { model->applyState(state); }, Qt::QueuedConnection);
}

} // namespace wf
