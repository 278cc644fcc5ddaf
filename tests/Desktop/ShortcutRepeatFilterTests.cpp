// The press and release a desktop shortcut's activated/deactivated notices
// make, with the key repeat some desktops send as deactivated/activated pairs.
#include "Desktop/ShortcutRepeatFilter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace wf {
namespace {

using namespace std::chrono_literals;
using Edge = ShortcutRepeatFilter::Edge;

// One notice or a timer check, at a time in ms from the start.
struct Step {
    int atMs;
    char what; // 'A' activated, 'D' deactivated, 'T' the timer fires
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    // "P@t" / "R@t": a press / release reported at step time t.
    std::vector<std::string> expected;
};

std::vector<std::string> run(const std::vector<Step>& steps) {
    ShortcutRepeatFilter filter(100ms);
    const ShortcutRepeatFilter::Instant start{};
    std::vector<std::string> edges;
    const auto note = [&edges](Edge edge, int at) {
        edges.push_back((edge == Edge::press ? "P@" : "R@") + std::to_string(at));
    };
    for (const Step& step : steps) {
        const auto now = start + std::chrono::milliseconds(step.atMs);
        switch (step.what) {
        case 'A':
            for (const Edge edge : filter.activated(now)) {
                note(edge, step.atMs);
            }
            break;
        case 'D':
            filter.deactivated(now);
            break;
        default:
            if (auto edge = filter.settle(now)) {
                note(*edge, step.atMs);
            }
        }
    }
    return edges;
}

TEST(ShortcutRepeatFilterTest, RepeatPairsAreNoReleaseAndTheLastDeactivationIs) {
    const std::vector<Case> cases = {
        {"one tap", {{0, 'A'}, {80, 'D'}, {180, 'T'}}, {"P@0", "R@180"}},
        {"the release waits for the window", {{0, 'A'}, {80, 'D'}, {179, 'T'}}, {"P@0"}},
        // KWin: after the repeat delay a pair every ~40 ms until the key goes up.
        {"held with repeat",
         {{0, 'A'},
          {600, 'D'},
          {601, 'A'},
          {640, 'D'},
          {641, 'A'},
          {680, 'D'},
          {681, 'A'},
          {700, 'T'},
          {741, 'T'},
          {3000, 'D'},
          {3050, 'T'},
          {3100, 'T'}},
         {"P@0", "R@3100"}},
        {"a timer that fires for a cancelled release reports nothing",
         {{0, 'A'}, {500, 'D'}, {520, 'A'}, {600, 'T'}, {700, 'T'}},
         {"P@0"}},
        // The timer came late: the activation after the deadline is a new hold.
        {"a new press after the window",
         {{0, 'A'}, {100, 'D'}, {250, 'A'}, {260, 'D'}, {400, 'T'}},
         {"P@0", "R@250", "P@250", "R@400"}},
        {"a second activation while held is no second press",
         {{0, 'A'}, {10, 'A'}, {20, 'D'}, {120, 'T'}},
         {"P@0", "R@120"}},
        {"a deactivation without a hold reports nothing", {{0, 'D'}, {200, 'T'}}, {}},
        {"a second deactivation keeps the first deadline",
         {{0, 'A'}, {50, 'D'}, {140, 'D'}, {150, 'T'}},
         {"P@0", "R@150"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.steps), c.expected) << c.name;
    }
}

TEST(ShortcutRepeatFilterTest, ResetReleasesAHoldOnce) {
    ShortcutRepeatFilter filter(100ms);
    const ShortcutRepeatFilter::Instant start{};
    EXPECT_EQ(filter.reset(), std::nullopt);
    ASSERT_EQ(filter.activated(start), std::vector<Edge>{Edge::press});
    filter.deactivated(start + 10ms);
    EXPECT_EQ(filter.reset(), Edge::release);
    EXPECT_FALSE(filter.isHeld());
    EXPECT_EQ(filter.pendingReleaseAt(), std::nullopt);
    EXPECT_EQ(filter.settle(start + 1s), std::nullopt);
}

} // namespace
} // namespace wf
