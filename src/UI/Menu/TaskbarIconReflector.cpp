#include "UI/Menu/TaskbarIconReflector.h"

namespace wf {

TaskbarIconReflector::TaskbarIconReflector(LoadIcon loadIcon, ResolveIdleIcon resolveIdleIcon,
                                           SetIcon setIcon, QObject* parent)
    : QObject(parent)
    , loadIcon_(std::move(loadIcon))
    , resolveIdleIcon_(std::move(resolveIdleIcon))
    , setIcon_(std::move(setIcon)) {}

QVariant TaskbarIconReflector::dockIcon(const QString& name) {
    if (auto found = iconCache_.find(name); found != iconCache_.end()) {
        return found->second;
    }
    QVariant image = loadIcon_ ? loadIcon_(name) : QVariant();
    iconCache_.emplace(name, image);
    return image;
}

const QVariant& TaskbarIconReflector::idleIcon() {
    if (!idleDockIcon_) {
        idleDockIcon_ = resolveIdleIcon_ ? resolveIdleIcon_() : QVariant();
    }
    return *idleDockIcon_;
}

void TaskbarIconReflector::apply(TrayState state) {
    QString name;
    switch (state) {
    case TrayState::recording:
        name = activeIcon;
        break;
    case TrayState::notReady:
        name = errorIcon;
        break;
    case TrayState::idle:
    case TrayState::idleWarning:
        if (idleDockErrorProvider && idleDockErrorProvider()) {
            name = errorIcon;
        } else if (idleDockWarningProvider && idleDockWarningProvider()) {
            name = warningIcon;
        }
        break;
    }
    QVariant image = name.isEmpty() ? QVariant() : dockIcon(name);
    if (image.isNull()) {
        name.clear();
        image = idleIcon();
    }
    current_ = image;
    currentName_ = name;
    if (setIcon_) {
        setIcon_(current_);
    }
    Q_EMIT iconApplied();
}

} // namespace wf
