#pragma once

#include "Desktop/SwayCommand.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <set>

namespace wf {

// The rules that keep sway from giving the keyboard to windows of this
// process that should show without taking it (a result the paste could not
// deliver, shown while the user works in another window): sway gives the
// keyboard to every window that maps on the focused workspace, whatever the
// window asks. One rule per window title, asked for once per run; one sway
// did not confirm is asked for again the next time. Nothing happens where
// sway does not run. GUI thread.
class SwayNoFocusRules {
public:
    // Runs a command in sway; none where no sway answered in time.
    using Runner = std::function<std::optional<bool>(const QString& command)>;

    static constexpr std::chrono::milliseconds answerLimit{500};

    // `runner` defaults to sway's socket (`runSwayCommand` within
    // `answerLimit`, nothing where no sway socket is known).
    explicit SwayNoFocusRules(std::int64_t pid, Runner runner = {});

    // Before a window titled `title` shows: sway's rule for it is in place
    // (true), sway refused it or did not answer (false), or no sway runs
    // (none). Logged once for each answer that set, refused or missed a rule.
    std::optional<bool> keepFromFocus(const QString& title);

    // `keepFromFocus` of the one set of rules of this process, for every
    // window of it that must not take the keyboard when it shows (the
    // result sheet, the quit's window): sway keeps a rule as long as it runs,
    // so each is asked for once per process.
    static std::function<void(const QString& title)> forThisProcess();

private:
    std::int64_t pid_;
    Runner runner_;
    std::set<QString> ruled_;
};

} // namespace wf
