/*
 * Replaces Qt's accessible object for the application with one whose children also include visible
 * popups. Installing registers a factory that Qt asks when it needs an interface, and drops an
 * interface Qt may already have cached. The window list is built afresh for each query, so popups
 * that open or close show up without any notification here.
 */
#include "UI/Components/AccessibleWindows.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QGuiApplication>
#include <QWindow>

namespace wf {

namespace {

// The application as Qt announces it, with its visible popups among its windows.
class ApplicationWithPopups final : public QAccessibleApplication {
public:
    int childCount() const override { return static_cast<int>(windows().size()); }

    // A null child and an object not in the list both give -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child == nullptr ? -1 : static_cast<int>(windows().indexOf(child->object()));
    }

    QAccessibleInterface* child(int index) const override {
        const QObjectList list = windows();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index))
                                                 : nullptr;
    }

private:
    static QObjectList windows() {
        QObjectList list;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            const Qt::WindowType type = window->type();
            // A popup counts only while it is visible; other kinds of window are listed even when
            // hidden.
            if (type == Qt::Desktop || type == Qt::ToolTip || (type == Qt::Popup && !window->isVisible())) {
                continue;
            }
            if (QAccessibleInterface* root = window->accessibleRoot(); root != nullptr && root->object()) {
                list.append(root->object());
            }
        }
        return list;
    }
};

// Returning null for other objects leaves them to Qt's remaining factories.
QAccessibleInterface* applicationFactory(const QString& /*className*/, QObject* object) {
    if (object == nullptr || object != QCoreApplication::instance()) {
        return nullptr;
    }
    return new ApplicationWithPopups;
}

} // namespace

void exposePopupsToAccessibility() {
    static bool installed = false;
    // A call before the application exists returns without setting the flag, so a later call can
    // still install.
    if (installed || QCoreApplication::instance() == nullptr) {
        return;
    }
    installed = true;
    QAccessible::installFactory(applicationFactory);
    // An interface made before this one would stay in Qt's cache.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
        made != nullptr && dynamic_cast<ApplicationWithPopups*>(made) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

} // namespace wf
