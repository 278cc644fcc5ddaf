/*
 * Answers whether an editable text field of this application has the focus, which application is
 * active, and whether the focused field takes one line or several. Every question goes through the
 * function members of Desktop, and an unset member counts as no answer. For its own window the
 * inspector asks Qt's focus object directly; for other windows it takes the element found over the
 * accessibility bus. A missing answer leads to a neutral result such as unknown or nullopt.
 */
#include "Dictation/FocusedFieldInspector.h"

#include "Logging/AppLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>

#include <unistd.h>

namespace wf {

QString rawValue(FocusedFieldState state) {
    switch (state) {
    case FocusedFieldState::editableTextFocused:
        return QStringLiteral("editableTextFocused");
    case FocusedFieldState::noEditableFocus:
        return QStringLiteral("noEditableFocus");
    case FocusedFieldState::axUnavailable:
        return QStringLiteral("axUnavailable");
    }
    return {};
}

namespace {

struct InputMethodAnswers {
    bool enabled = false;
    bool readOnly = false;
    Qt::InputMethodHints hints;
};

// Sends the query synchronously, so the answers are complete when sendEvent returns. An object
// that ignores the query leaves its values invalid; they convert to false and 0, and the object
// counts as not enabled.
InputMethodAnswers askInputMethod(QObject* object) {
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImReadOnly | Qt::ImHints);
    QCoreApplication::sendEvent(object, &query);
    InputMethodAnswers answers;
    answers.enabled = query.value(Qt::ImEnabled).toBool();
    answers.readOnly = query.value(Qt::ImReadOnly).toBool();
    answers.hints = Qt::InputMethodHints(query.value(Qt::ImHints).toInt());
    return answers;
}

} // namespace

FocusedFieldInspector::Desktop FocusedFieldInspector::systemDesktop() {
    Desktop desktop;
    // A plain QCoreApplication has no focus object or windows, so the cast tells a GUI process
    // from a console one.
    desktop.hasGuiApplication = [] {
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    };
    desktop.ownFocusObject = [] { return QGuiApplication::focusObject(); };
    desktop.activeWindow = [] { return sessionFrontmostApplication(); };
    desktop.accessibleFocus = [](std::chrono::milliseconds timeout) { return atspiFocusedElement(timeout); };
    desktop.ownPid = [] { return static_cast<std::int64_t>(getpid()); };
    return desktop;
}

FocusedFieldInspector::FocusedFieldInspector(Desktop desktop)
    : desktop_(std::move(desktop)) {}

FocusedFieldOutcome FocusedFieldInspector::inspectOwnAppDetailed() {
    if (!desktop_.hasGuiApplication || !desktop_.hasGuiApplication()) {
        return {FocusedFieldState::axUnavailable, {}};
    }
    QObject* focus = desktop_.ownFocusObject ? desktop_.ownFocusObject() : nullptr;
    if (focus == nullptr) {
        return {FocusedFieldState::noEditableFocus, {}};
    }
    const auto answers = askInputMethod(focus);
    // A read-only field can have the focus and still take no typed text, so it is reported like no
    // field at all.
    if (!answers.enabled || answers.readOnly) {
        return {FocusedFieldState::noEditableFocus, {}};
    }
    return {FocusedFieldState::editableTextFocused, focus};
}

FocusedFieldState FocusedFieldInspector::inspectOwnApp() {
    return inspectOwnAppDetailed().state;
}

std::optional<FocusedForeignApp> FocusedFieldInspector::focusedForeignApp() {
    const auto window = desktop_.activeWindow ? desktop_.activeWindow() : std::nullopt;
    if (!window) {
        return std::nullopt;
    }
    FocusedForeignApp app;
    // A window that names no process gets pid 0, so 0 means unknown here. The result is not
    // compared with ownPid.
    app.pid = window->pid.value_or(0);
    app.bundleID = window->identifier;
    app.name = window->name;
    return app;
}

TargetFieldKind FocusedFieldInspector::fieldKind(const AccessibleFocus& focus) {
    // The multi-line state outranks the role: an "entry" that reports multiLine is multiLine,
    // although its role alone would give singleLine.
    if (focus.multiLine) {
        return TargetFieldKind::multiLine;
    }
    const auto& role = focus.role;
    if (focus.singleLine || role == "entry" || role == "password text" || role == "combo box" ||
        role == "spin button") {
        return TargetFieldKind::singleLine;
    }
    // The role "text" says nothing about line count or editing. Editable, it is taken as
    // multiLine; otherwise it stays unknown.
    if (role == "text" && focus.editable) {
        return TargetFieldKind::multiLine;
    }
    return TargetFieldKind::unknown;
}

TargetFieldKind FocusedFieldInspector::fieldKind(QObject* focusObject) {
    if (focusObject == nullptr) {
        return TargetFieldKind::unknown;
    }
    const auto answers = askInputMethod(focusObject);
    if (!answers.enabled) {
        return TargetFieldKind::unknown;
    }
    return answers.hints.testFlag(Qt::ImhMultiLine) ? TargetFieldKind::multiLine
                                                    : TargetFieldKind::singleLine;
}

TargetFieldKind FocusedFieldInspector::focusedFieldKind() {
    const auto window = desktop_.activeWindow ? desktop_.activeWindow() : std::nullopt;
    const std::int64_t ownPid = desktop_.ownPid ? desktop_.ownPid() : 0;
    // Without a known pid the window cannot be recognised as this application's, and the question
    // goes to the accessibility bus instead.
    if (window && window->pid && *window->pid == ownPid && desktop_.hasGuiApplication &&
        desktop_.hasGuiApplication()) {
        return fieldKind(desktop_.ownFocusObject ? desktop_.ownFocusObject() : nullptr);
    }
    if (!desktop_.accessibleFocus) {
        return TargetFieldKind::unknown;
    }
    const auto answer = desktop_.accessibleFocus(systemWideTimeout);
    // An answer that carries no element gives unknown, the same as a desktop without accessibility
    // access.
    return answer.focus ? fieldKind(*answer.focus) : TargetFieldKind::unknown;
}

} // namespace wf
