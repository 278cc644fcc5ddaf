/*
 * Requests and clears share one setter, which ignores an equal value and stores a new one before
 * emitting, so slots read the new state.
 */
#include "UI/Settings/SettingsScrollTarget.h"

namespace wf {

SettingsScrollTarget::SettingsScrollTarget(QObject* parent)
    : QObject(parent) {}

void SettingsScrollTarget::request(const QString& anchor) {
    set(anchor);
}

void SettingsScrollTarget::clear() {
    set(std::nullopt);
}

void SettingsScrollTarget::set(std::optional<QString> target) {
    if (target_ == target) {
        return;
    }
    target_ = std::move(target);
    Q_EMIT targetChanged();
}

} // namespace wf
