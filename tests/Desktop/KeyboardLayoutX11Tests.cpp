#include "Desktop/KeyboardLayout.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace wf {
namespace {

// The X server's keymap wins over the XKB_DEFAULT_* variables, and a layout
// switched by the user shows on the next call.
TEST(SessionKeyboardLayoutTest, FollowsTheXServerKeymap) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    setenv("XKB_DEFAULT_LAYOUT", "fr", 1);
    struct Step {
        const char* command;
        const char* z;
        const char* a;
    };
    const Step steps[] = {
        {"setxkbmap -layout de", "y", "a"},
        {"setxkbmap -layout us", "z", "a"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(std::system(step.command), 0);
        const std::unique_ptr<KeyboardLayout> layout = sessionKeyboardLayout();
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->unshiftedText(KEY_Z), QString::fromLatin1(step.z));
        EXPECT_EQ(layout->unshiftedText(KEY_A), QString::fromLatin1(step.a));
    }
    unsetenv("XKB_DEFAULT_LAYOUT");
}

} // namespace
} // namespace wf
