/*
 * Turns key presses into calls of the focused text widget's own editing slots. Once installed as
 * an application-wide event filter, eventFilter() maps a press to an action through
 * editingSelector(), takes the slot's name from slotName() and tries it on the focused widget and
 * then up its parents. The press is swallowed only when a slot was called.
 */
#include "Bootstrap/EditingShortcutMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QWidget>

namespace wf {

const char* slotName(EditingAction action) {
    switch (action) {
    case EditingAction::copy:
        return "copy";
    case EditingAction::cut:
        return "cut";
    case EditingAction::paste:
        return "paste";
    case EditingAction::selectAll:
        return "selectAll";
    case EditingAction::undo:
        return "undo";
    case EditingAction::redo:
        return "redo";
    }
    return "";
}

EditingShortcutMonitor::EditingShortcutMonitor() = default;

EditingShortcutMonitor::~EditingShortcutMonitor() {
    // The application object may be gone before the monitor is, and then there is no filter left
    // to remove.
    if (installed_ && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

void EditingShortcutMonitor::install() {
    if (installed_ || QCoreApplication::instance() == nullptr) {
        return;
    }
    QCoreApplication::instance()->installEventFilter(this);
    installed_ = true;
}

std::optional<EditingAction> EditingShortcutMonitor::editingSelector(Qt::KeyboardModifiers modifiers,
                                                                     int key) {
    if (!modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::AltModifier) ||
        modifiers.testFlag(Qt::MetaModifier)) {
        return std::nullopt;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        // Ctrl+Shift+Z gives redo, while Ctrl+Shift+C gives nothing and reaches the widget as an
        // ordinary key press.
        return key == Qt::Key_Z ? std::optional(EditingAction::redo) : std::nullopt;
    }
    switch (key) {
    case Qt::Key_C:
        return EditingAction::copy;
    case Qt::Key_X:
        return EditingAction::cut;
    case Qt::Key_V:
        return EditingAction::paste;
    case Qt::Key_A:
        return EditingAction::selectAll;
    case Qt::Key_Z:
        return EditingAction::undo;
    default:
        return std::nullopt;
    }
}

std::optional<EditingAction> EditingShortcutMonitor::editingSelector(const QKeyEvent& event) {
    return editingSelector(event.modifiers(), event.key());
}

bool EditingShortcutMonitor::eventFilter(QObject* watched, QEvent* event) {
    // An application filter also sees events on their way to non-widget objects such as the native
    // window. Passing those on keeps one press from being handled before it reaches a widget.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
        return false;
    }
    const auto action = editingSelector(*static_cast<QKeyEvent*>(event));
    if (!action) {
        return false;
    }
    // Along the focus chain: the focused widget first, then its parents.
    for (QWidget* responder = QApplication::focusWidget(); responder != nullptr;
         responder = responder->parentWidget()) {
        // invokeMethod() returns false when the object has no such slot, which moves the search to
        // the parent.
        if (QMetaObject::invokeMethod(responder, slotName(*action), Qt::DirectConnection)) {
            return true;
        }
    }
    return false;
}

} // namespace wf
