#pragma once

#include "Dictation/StatusBarDisplaying.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <optional>

namespace wf {

// Sets the application's icon (the window and task-bar icon here) for a
// menu-bar state. Images are opaque to this class: the widget layer loads
// them (a QIcon in a QVariant) and applies them. GUI thread only.
class TaskbarIconReflector final : public QObject {
    Q_OBJECT

public:
    // A null QVariant stands for a missing resource.
    using LoadIcon = std::function<QVariant(const QString& resourceName)>;
    using ResolveIdleIcon = std::function<QVariant()>;
    using SetIcon = std::function<void(const QVariant& image)>;

    static inline const QString activeIcon = QStringLiteral("AppIcon-active");
    static inline const QString warningIcon = QStringLiteral("AppIcon-warning");
    static inline const QString errorIcon = QStringLiteral("AppIcon-error");

    TaskbarIconReflector(LoadIcon loadIcon, ResolveIdleIcon resolveIdleIcon, SetIcon setIcon,
                         QObject* parent = nullptr);

    // Set by the health supervisor.
    std::function<bool()> idleDockErrorProvider;
    std::function<bool()> idleDockWarningProvider;

    // Chooses and sets the image for `state`, on every call.
    void apply(TrayState state);

    // The image set last (null before the first apply) and its resource name
    // (empty for the application's own icon).
    const QVariant& currentIcon() const { return current_; }
    const QString& currentIconName() const { return currentName_; }

Q_SIGNALS:
    void iconApplied();

private:
    // The cached image of a resource; the loader is asked once per name.
    QVariant dockIcon(const QString& name);
    const QVariant& idleIcon();

    LoadIcon loadIcon_;
    ResolveIdleIcon resolveIdleIcon_;
    SetIcon setIcon_;
    std::map<QString, QVariant> iconCache_;
    std::optional<QVariant> idleDockIcon_;
    QVariant current_;
    QString currentName_;
};

} // namespace wf
