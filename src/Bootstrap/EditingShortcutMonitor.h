#pragma once

#include <QObject>
#include <Qt>
#include <optional>

class QKeyEvent;

namespace wf {

// The standard editing actions a key combination can ask for.
enum class EditingAction { copy, cut, paste, selectAll, undo, redo };

// The slot a text widget offers for the action ("copy", "selectAll", …).
const char* slotName(EditingAction action);

// Makes the standard editing shortcuts (Ctrl+C/X/V/A/Z, Ctrl+Shift+Z) work in
// every text field of the application's windows, whatever menus exist: a
// matching key press is sent as the editing action to the focused widget or,
// failing that, to the nearest parent that offers it. When one takes it, the
// key press is consumed; otherwise it goes on its normal way. Main thread.
class EditingShortcutMonitor : public QObject {
    Q_OBJECT
public:
    EditingShortcutMonitor();
    ~EditingShortcutMonitor() override;

    // Watches the application's key presses; a second call does nothing.
    void install();
    bool isInstalled() const { return installed_; }

    // The action a key press asks for: Ctrl held, Alt and Meta not held; with
    // Shift only Z (redo). Caps Lock and the keypad flag do not matter.
    static std::optional<EditingAction> editingSelector(Qt::KeyboardModifiers modifiers, int key);
    static std::optional<EditingAction> editingSelector(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool installed_ = false;
};

} // namespace wf
