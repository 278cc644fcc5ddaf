#include "Desktop/KeyEventSource.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

// Where no keyboard device is readable (no /dev/input, no access), the evdev
// reader says so instead of crashing; where one is, it starts and stops.
TEST(EvdevKeySourceTest, StartsOnlyWithAReadableKeyboard) {
    auto source = makeEvdevKeySource();
    const auto started = source->start([](const RawKeyEvent&) {}, [](const QString&) {});
    if (hasReadableKeyboardDevice()) {
        EXPECT_TRUE(started);
        source->stop();
        EXPECT_FALSE(source->isRunning());
        return;
    }
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), QStringLiteral("no readable keyboard device"));
    EXPECT_FALSE(source->isRunning());
    EXPECT_FALSE(source->isKeyDown(30));
    source->stop();
}

TEST(NullKeySourceTest, NeverStarts) {
    auto source = makeNullKeySource();
    EXPECT_FALSE(source->start([](const RawKeyEvent&) {}, [](const QString&) {}));
    EXPECT_FALSE(source->isEnabled());
}

} // namespace
} // namespace wf
