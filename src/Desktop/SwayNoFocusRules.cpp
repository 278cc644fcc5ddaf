/*
 * Asks sway for one rule per window title so that the window does not take the keyboard when it
 * opens. keepFromFocus builds the rule from the process id and the title, hands it to the runner
 * and remembers the title only once sway confirmed it, so a refused rule is sent again at the next
 * call.
 */
#include "Desktop/SwayNoFocusRules.h"

#include "Logging/AppLog.h"

#include <QCoreApplication>
#include <memory>

namespace wf {

namespace {

std::optional<bool> runInSway(const QString& command) {
    if (swaySocketPath().isEmpty()) {
        return std::nullopt;
    }
    // No answer within the limit counts as a refusal, which keepFromFocus logs as a warning. None
    // is left to mean that no sway socket is known, where it returns without logging.
    return runSwayCommand(command, SwayNoFocusRules::answerLimit).value_or(false);
}

} // namespace

SwayNoFocusRules::SwayNoFocusRules(std::int64_t pid, Runner runner)
    : pid_(pid)
    , runner_(runner ? std::move(runner) : Runner(runInSway)) {}

std::optional<bool> SwayNoFocusRules::keepFromFocus(const QString& title) {
    if (ruled_.contains(title)) {
        return true;
    }
    const QString rule = swayNoFocusRule(pid_, title);
    if (rule.isEmpty()) {
        return false;
    }
    const std::optional<bool> set = runner_(rule);
    if (!set) {
        return std::nullopt;
    }
    if (*set) {
        ruled_.insert(title);
    }
    AppLog::emit(
        AppLog::Category::lifecycle, *set ? AppLog::Level::info : AppLog::Level::warning,
        *set ? QStringLiteral("sway will not give the keyboard to the window \"%1\" when it opens").arg(title)
             : QStringLiteral("sway did not take the rule for the window \"%1\": it may take the "
                              "keyboard when it opens")
                   .arg(title),
        QStringLiteral("window.noFocusRule"),
        {{QStringLiteral("result"), *set ? QStringLiteral("set") : QStringLiteral("failed")},
         {QStringLiteral("rule"), rule}});
    return *set;
}

std::function<void(const QString& title)> SwayNoFocusRules::forThisProcess() {
    static const auto rules = std::make_shared<SwayNoFocusRules>(QCoreApplication::applicationPid());
    return [](const QString& title) { rules->keepFromFocus(title); };
}

} // namespace wf
