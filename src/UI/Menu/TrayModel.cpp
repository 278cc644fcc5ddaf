/*
 * Holds the values shown by the tray and its panel and announces their changes. Values arrive
 * through setters or are pulled from providers by refresh, while the state goes through
 * applyState, which also feeds the application icon. The bridge queues state changes to the
 * model's thread.
 */
#include "UI/Menu/TrayModel.h"

#include <QMetaObject>

namespace wf {

TrayModel::TrayModel(QObject* parent)
    : QObject(parent) {}

// The field is stored before the signal, so a directly connected slot reads the new value.
template <typename T> void TrayModel::assign(T& field, const T& value) {
    if (field == value) {
        return;
    }
    field = value;
    Q_EMIT contentChanged();
}

void TrayModel::setStatusText(const QString& text) {
    assign(statusText_, text);
}
void TrayModel::setEgressStatus(const std::optional<QString>& text) {
    assign(egressStatus_, text);
}
void TrayModel::setEgressHealthy(bool healthy) {
    assign(egressHealthy_, healthy);
}
void TrayModel::setLiveStreamStatus(const std::optional<QString>& text) {
    assign(liveStreamStatus_, text);
}
void TrayModel::setLiveStreamIsHealthy(bool healthy) {
    assign(liveStreamIsHealthy_, healthy);
}
void TrayModel::setLivePillToggleVisible(bool visible) {
    assign(livePillToggleVisible_, visible);
}
void TrayModel::setLivePillRuntimeEnabled(bool enabled) {
    assign(livePillRuntimeEnabled_, enabled);
}
void TrayModel::setSttHealth(const std::optional<TrayHealthSnapshot>& snapshot) {
    assign(sttHealth_, snapshot);
}
void TrayModel::setSmoothingHealth(const std::optional<TrayHealthSnapshot>& snapshot) {
    assign(smoothingHealth_, snapshot);
}
void TrayModel::setRamUsageLine(const std::optional<QString>& line) {
    assign(ramUsageLine_, line);
}

void TrayModel::setHotkeyLimit(const std::optional<QString>& line) {
    assign(hotkeyLimit_, line);
}

void TrayModel::refresh() {
    // Without a provider the status text stays as it is, whereas the fields below fall back to
    // empty or false.
    if (statusTextProvider) {
        setStatusText(statusTextProvider());
    }
    setEgressStatus(egressStatusProvider ? egressStatusProvider() : std::nullopt);
    setLiveStreamStatus(liveStreamStatusProvider ? liveStreamStatusProvider() : std::nullopt);
    setLivePillToggleVisible(livePillVisibilityProvider ? livePillVisibilityProvider() : false);
    setLivePillRuntimeEnabled(livePillStateProvider ? livePillStateProvider() : false);
}

void TrayModel::applyState(TrayState state) {
    TrayState effective = state;
    // Only idle is checked against the provider: recording stays recording even while a health
    // warning stands.
    if (state == TrayState::idle && idleHealthWarningProvider && idleHealthWarningProvider()) {
        effective = TrayState::idleWarning;
    }
    if (effective != state_) {
        state_ = effective;
        Q_EMIT stateChanged(state_);
    }
    // Runs also when the state is unchanged, so the reflector gets repeated states too.
    if (taskbarReflector) {
        taskbarReflector->apply(effective);
    }
}

void TrayModel::refreshIdleAppearance() {
    if (state_ == TrayState::idle || state_ == TrayState::idleWarning) {
        // Passes idle rather than the stored state, so the warning is judged afresh; passing
        // idleWarning would skip the check and never return to idle.
        applyState(TrayState::idle);
    }
}

TrayStateBridge::TrayStateBridge(TrayModel& model)
    : model_(model) {}

void TrayStateBridge::setState(TrayState state) {
    TrayModel* model = &model_;
    // The model is the context object: the call runs in its thread, and is dropped if the model is
    // destroyed before delivery.
    QMetaObject::invokeMethod(
        model, [model, state]() { model->applyState(state); }, Qt::QueuedConnection);
}

} // namespace wf
