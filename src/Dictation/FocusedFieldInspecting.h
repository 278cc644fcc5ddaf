#pragma once

#include "Layer2/TrailingPunctuationSuppressor.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>

namespace wf {

// What has the keyboard focus inside this application.
enum class FocusedFieldState { editableTextFocused, noEditableFocus, axUnavailable };
QString rawValue(FocusedFieldState state); // the case name

struct FocusedFieldOutcome {
    FocusedFieldState state = FocusedFieldState::axUnavailable;
    QPointer<QObject> element; // only with `editableTextFocused`, only from the inspector itself
};

// The application that owns the keyboard focus system-wide.
struct FocusedForeignApp {
    std::int64_t pid = 0;
    std::optional<QString> bundleID; // the window class on Linux
    std::optional<QString> name;
    bool operator==(const FocusedForeignApp&) const = default;
};

// The questions delivery asks about the desktop. Main thread.
class FocusedFieldInspecting {
public:
    virtual ~FocusedFieldInspecting() = default;
    virtual FocusedFieldState inspectOwnApp() = 0;
    virtual std::optional<FocusedForeignApp> focusedForeignApp() = 0;
    virtual TargetFieldKind focusedFieldKind() = 0;
    // Through the interface the outcome never carries an element.
    virtual FocusedFieldOutcome inspectOwnAppDetailed() { return {inspectOwnApp(), {}}; }
};

} // namespace wf
