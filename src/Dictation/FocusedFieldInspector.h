#pragma once

#include "Desktop/AccessibleFocus.h"
#include "Desktop/FrontmostApplication.h"
#include "Dictation/FocusedFieldInspecting.h"

#include <functional>

namespace wf {

// The focused-field questions on Linux. Inside this application: Qt's focus
// object and its input-method answers (enabled, read-only, multi-line).
// Which application has the focus: the X11 active window (none on Wayland,
// which then counts as no drift). The kind of the focused field: the
// accessibility bus (AT-SPI), bounded by 0.25 s; for this application's own
// window its focus object. Main thread.
class FocusedFieldInspector final : public FocusedFieldInspecting {
public:
    static constexpr std::chrono::milliseconds systemWideTimeout{250};

    // The desktop as the inspector reads it; every member replaceable for tests.
    struct Desktop {
        std::function<bool()> hasGuiApplication;  // false: nothing of this app can be asked
        std::function<QObject*()> ownFocusObject; // this application's focus object, or null
        std::function<std::optional<FrontmostApplication>()> activeWindow;
        std::function<AccessibleFocusAnswer(std::chrono::milliseconds)> accessibleFocus;
        std::function<std::int64_t()> ownPid;
    };
    static Desktop systemDesktop();

    explicit FocusedFieldInspector(Desktop desktop = systemDesktop());

    FocusedFieldState inspectOwnApp() override;
    FocusedFieldOutcome inspectOwnAppDetailed() override;
    std::optional<FocusedForeignApp> focusedForeignApp() override;
    TargetFieldKind focusedFieldKind() override;

    // The field kind an AT-SPI element stands for.
    static TargetFieldKind fieldKind(const AccessibleFocus& focus);
    // The field kind of a Qt focus object (input-method hints), unknown when
    // it takes no text.
    static TargetFieldKind fieldKind(QObject* focusObject);

private:
    Desktop desktop_;
};

} // namespace wf
