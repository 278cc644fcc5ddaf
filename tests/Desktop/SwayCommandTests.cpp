// The rule that keeps sway from giving the keyboard to a window of this
// process, sway's answer to a command, and how often a rule is asked for.
#include "Desktop/SwayCommand.h"
#include "Desktop/SwayNoFocusRules.h"

#include <gtest/gtest.h>

#include <vector>

namespace wf {
namespace {

TEST(SwayCommand, TheNoFocusRuleMatchesTheTitleWithThisProcessAndNeedsNoQuoting) {
    struct Case {
        const char* title;
        const char* rule;
    };
    const Case cases[] = {
        {"Nicht eingefügt", R"r(no_focus [pid=42 title="^Nicht eingefügt(?![^ ])"])r"},
        {"Diktat im Wortfunk-Fenster", R"r(no_focus [pid=42 title="^Diktat im Wortfunk-Fenster(?![^ ])"])r"},
        // Quotes, brackets, the command separators and "$" (a variable to
        // sway) each stand for any one character.
        {R"r(Ein "Titel" [x]; y, $z)r", R"r(no_focus [pid=42 title="^Ein .Titel. .x.. y. .z(?![^ ])"])r"},
        // A character outside the basic plane is one character.
        {"Notiz \U0001F4DD!", R"r(no_focus [pid=42 title="^Notiz ..(?![^ ])"])r"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(swayNoFocusRule(42, QString::fromUtf8(c.title)), QString::fromUtf8(c.rule)) << c.title;
    }
}

TEST(SwayCommand, ACommandSucceededOnlyWhenEveryPartOfItDid) {
    struct Case {
        const char* reply;
        bool succeeded;
    };
    const Case cases[] = {
        {R"([{"success":true}])", true},
        {R"([{"success":true},{"success":true}])", true},
        {R"([{"success":true},{"success":false,"error":"Unknown/invalid command"}])", false},
        {R"([{"success":false,"parse_error":true}])", false},
        {R"([])", false},
        {R"({"success":true})", false},
        {"kein JSON", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(swayCommandsSucceeded(QByteArray(c.reply)), c.succeeded) << c.reply;
    }
}

TEST(SwayCommand, ARuleIsAskedForOncePerTitleUntilSwayTookIt) {
    std::vector<QString> asked;
    std::vector<std::optional<bool>> answers{false, true};
    SwayNoFocusRules rules(7, [&](const QString& command) {
        asked.push_back(command);
        const std::optional<bool> answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    EXPECT_EQ(rules.keepFromFocus(QStringLiteral("Nicht eingefügt")), false); // refused
    EXPECT_EQ(rules.keepFromFocus(QStringLiteral("Nicht eingefügt")), true);  // asked again, taken
    EXPECT_EQ(rules.keepFromFocus(QStringLiteral("Nicht eingefügt")), true);  // not asked again
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], swayNoFocusRule(7, QStringLiteral("Nicht eingefügt")));

    // No sway: nothing to keep, asked again next time.
    SwayNoFocusRules elsewhere(7, [](const QString&) { return std::optional<bool>(); });
    EXPECT_EQ(elsewhere.keepFromFocus(QStringLiteral("Nicht eingefügt")), std::nullopt);
}

} // namespace
} // namespace wf
