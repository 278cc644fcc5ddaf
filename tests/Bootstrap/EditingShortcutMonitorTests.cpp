/*
 * Checks how key combinations map to editing actions, then sends key presses to real widgets to
 * see the installed monitor call the matching action and consume the key. A key without an action,
 * or without a widget offering it, must still reach the widget. A last test covers the activation
 * policy, which turns the main window into a tool window and back. The widget tests share one
 * QApplication, which has to exist before the first widget.
 */
#include "Bootstrap/EditingShortcutMonitor.h"
#include "Bootstrap/TaskbarActivationPolicy.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>

namespace wf {
namespace {

// Created on the first call and kept until the process ends. QApplication holds on to argc and
// argv, so they are static and live as long as it does.
QApplication& application() {
    static int argc = 1;
    static char name[] = "bootstrap_ui_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

struct SelectorCase {
    Qt::KeyboardModifiers modifiers;
    int key;
    // nullopt means that the monitor has no action for the combination.
    std::optional<EditingAction> expected;
};

TEST(EditingShortcutMonitorTest, KeyCombinationsMapToTheStandardActions) {
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // The keypad modifier makes no difference, but Shift, Alt and Meta do: Ctrl+Shift+Z is redo,
    // while Ctrl+Shift+C is nothing.
    const SelectorCase cases[] = {
        {ctrl, Qt::Key_C, EditingAction::copy},
        {ctrl, Qt::Key_X, EditingAction::cut},
        {ctrl, Qt::Key_V, EditingAction::paste},
        {ctrl, Qt::Key_A, EditingAction::selectAll},
        {ctrl, Qt::Key_Z, EditingAction::undo},
        {ctrl | Qt::ShiftModifier, Qt::Key_Z, EditingAction::redo},
        {ctrl | Qt::KeypadModifier, Qt::Key_C, EditingAction::copy},
        {ctrl | Qt::ShiftModifier, Qt::Key_C, std::nullopt},
        {ctrl | Qt::AltModifier, Qt::Key_V, std::nullopt},
        {ctrl | Qt::MetaModifier, Qt::Key_A, std::nullopt},
        {Qt::NoModifier, Qt::Key_C, std::nullopt},
        {Qt::ShiftModifier, Qt::Key_Z, std::nullopt},
        {ctrl, Qt::Key_Y, std::nullopt},
        {ctrl, Qt::Key_B, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "modifiers " << c.modifiers.toInt() << " key " << c.key);
        EXPECT_EQ(EditingShortcutMonitor::editingSelector(c.modifiers, c.key), c.expected);
    }
}

// A text field of our own that offers the editing slots but never handles
// key presses itself: only the monitor can make the shortcuts work here.
class Field : public QWidget {
    Q_OBJECT
public:
    Field() { setFocusPolicy(Qt::StrongFocus); }
    QStringList calls;
    int unhandledKeys = 0;

public Q_SLOTS:
    // Copy and redo are the whole offer. Paste is left out on purpose of the test below, where
    // Ctrl+V has an action but finds no slot for it.
    void copy() { calls << QStringLiteral("copy"); }
    void redo() { calls << QStringLiteral("redo"); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Counts the key presses that got past the monitor.
        ++unhandledKeys;
        event->ignore();
    }
};

// sendEvent delivers at once, through the application's event filters, so the effects can be
// checked as soon as this returns.
void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &event);
}

class EditingShortcutWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        // The layout hands the field to the window as its child, so the window deletes it and
        // field_ is a plain pointer.
        field_ = new Field;
        layout->addWidget(field_);
        window_->show();
        // A widget gets the focus only in the active window, so the window is activated first and
        // pending events are processed before the check.
        QApplication::setActiveWindow(window_.get());
        field_->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), field_);
    }

    std::unique_ptr<QWidget> window_;
    Field* field_ = nullptr;
};

TEST_F(EditingShortcutWindowTest, ShortcutReachesTheFocusedFieldAndIsConsumed) {
    EditingShortcutMonitor monitor;
    monitor.install();
    // Installing twice must not double the effect: a second filter could turn one Ctrl+C into two
    // copies.
    monitor.install();
    press(field_, Qt::Key_C, Qt::ControlModifier);
    press(field_, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field_->calls, (QStringList{QStringLiteral("copy"), QStringLiteral("redo")}))
        << "one monitor, one call each";
    EXPECT_EQ(field_->unhandledKeys, 0);

    // No action for the combination, or no responder offering it: the key
    // press goes its normal way.
    press(field_, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    press(field_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field_->calls.size(), 2);
    // One for Ctrl+Shift+C, which maps to nothing, and one for Ctrl+V, which the field cannot
    // answer.
    EXPECT_EQ(field_->unhandledKeys, 2);
}

TEST_F(EditingShortcutWindowTest, WithoutTheMonitorNothingHappens) {
    // The counter-check: the same key press now reaches the field and calls no slot, so the calls
    // in the test above come from the monitor.
    press(field_, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(field_->calls.isEmpty());
    EXPECT_EQ(field_->unhandledKeys, 1);
}

TEST_F(EditingShortcutWindowTest, LineEditCopiesItsSelection) {
    EditingShortcutMonitor monitor;
    monitor.install();
    auto* edit = new QLineEdit(QStringLiteral("Grüße aus Köln"));
    window_->layout()->addWidget(edit);
    edit->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), edit);
    // Emptied first, so that the text found at the end can come only from this copy.
    QApplication::clipboard()->clear();
    // Nothing is selected yet, so the copy depends on select-all having worked.
    press(edit, Qt::Key_A, Qt::ControlModifier);
    press(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Grüße aus Köln"));
}

TEST(TaskbarActivationPolicyTest, AccessoryMarksTheMainWindowAsToolWindowAndKeepsItShown) {
    application();
    TaskbarActivationPolicy policy;
    // Set before there is a window, so setMainWindow has to apply the policy already chosen.
    policy.setActivationPolicy(ActivationPolicy::accessory);
    QWidget window;
    window.show();
    policy.setMainWindow(&window);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Tool));
    // Qt hides a window whose flags change, so the policy has to show it again.
    EXPECT_TRUE(window.isVisible());

    policy.setActivationPolicy(ActivationPolicy::regular);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(window.isVisible());

    window.hide();
    policy.setActivationPolicy(ActivationPolicy::accessory);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(window.isVisible()) << "a hidden window stays hidden";
}

} // namespace
} // namespace wf

#include "EditingShortcutMonitorTests.moc"
