/*
 * Replays key events into the matcher and compares the whole outcome of each step: press, release,
 * whether the event is consumed, whether the recorded keys changed, and which modifiers were
 * refused. The matcher carries the held modifiers and one ordinary key from event to event, so the
 * order of steps matters and each sequence starts with a fresh matcher. The later tests change the
 * same state by other ways: pausing, resync against the real key state, a new configuration and a
 * reset.
 */
#include "Hotkey/HotkeyMatcher.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

using Event = HotkeyMatcher::Event;
using Outcome = HotkeyMatcher::Outcome;

Outcome outcome(bool press, bool release, bool consume, bool changed,
                std::optional<ModifierSet> rejected = {}) {
    // The values are matched to the fields by position. Four of them are bools, so reordering
    // those fields in Outcome would swap their meaning here without a compile error.
    return Outcome{press, release, consume, changed, std::move(rejected)};
}

const HotkeyConfig kDefault = HotkeyConfig::defaultConfig();
const HotkeyConfig kCtrlSpace{{ModifierKey::leftCtrl}, 49};

struct Step {
    Event event;
    Outcome expected;
};

// The matcher keeps its state between steps, and a mismatch does not stop the loop. One wrong step
// can therefore make later ones fail too; the lowest index reported is the one to look at first.
void replay(HotkeyMatcher& matcher, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(matcher.process(steps[i].event), steps[i].expected);
    }
}

TEST(HotkeyMatcherTest, DefaultChordSequences) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A flags word holds all modifiers that are on after the event, not just the change: 0x40 is
    // right Option, 0x20 left Option, 0x2 left Shift and 0x10000 caps lock, so 0x42 is right
    // Option with left Shift. This is how a lost release shows: after 0x40, the word 0x2 lacks the
    // right Option bit and ends the hold, though no event for key 61 said so.
    const std::vector<Case> cases{
        {"right Option down and up",
         {{Event::flagsChanged(61, 0x40), outcome(true, false, false, true)},
          {Event::flagsChanged(61, 0), outcome(false, true, false, true)}}},
        {"left Option is not the chord",
         {{Event::flagsChanged(58, 0x20), outcome(false, false, false, true)}}},
        {"left Shift held, then right Option: rejected",
         {{Event::flagsChanged(56, 0x2), outcome(false, false, false, true)},
          {Event::flagsChanged(61, 0x42),
           outcome(false, false, false, true,
                   ModifierSet{ModifierKey::leftShift, ModifierKey::rightOption})}}},
        {"typing while the chord is held is consumed",
         {{Event::flagsChanged(61, 0x40), outcome(true, false, false, true)},
          {Event::keyDown(0), outcome(false, false, true, true)},
          {Event::keyDown(0), outcome(false, false, true, false)},
          {Event::keyUp(0), outcome(false, false, true, true)}}},
        {"typing without the chord passes",
         {{Event::keyDown(0), outcome(false, false, false, true)},
          {Event::keyUp(0), outcome(false, false, false, true)}}},
        {"a lost release is repaired by the next flags word",
         {{Event::flagsChanged(61, 0x40), outcome(true, false, false, true)},
          {Event::flagsChanged(56, 0x2), outcome(false, true, false, true)}}},
        {"caps lock on spoils the chord until it is off",
         {{Event::flagsChanged(57, 0x10000), outcome(false, false, false, true)},
          {Event::flagsChanged(61, 0x10040),
           outcome(false, false, false, true, ModifierSet{ModifierKey::rightOption, ModifierKey::capsLock})},
          {Event::flagsChanged(61, 0x10000), outcome(false, false, false, true)},
          {Event::flagsChanged(57, 0), outcome(false, false, false, true)},
          {Event::flagsChanged(61, 0x40), outcome(true, false, false, true)}}},
        {"a flags change for a key outside the table", {{Event::flagsChanged(0, 0x40), Outcome{}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HotkeyMatcher matcher(kDefault);
        replay(matcher, c.steps);
    }
}

TEST(HotkeyMatcherTest, ChordWithKey) {
    HotkeyMatcher matcher(kCtrlSpace);
    // Ctrl alone is already reported as rejected, because the chord still lacks its key. The
    // second key-down of Space is an auto-repeat: it is consumed like the first, but neither
    // presses again nor changes the state.
    replay(matcher, {
                        {Event::flagsChanged(59, 0x1),
                         outcome(false, false, false, true, ModifierSet{ModifierKey::leftCtrl})},
                        {Event::keyDown(49), outcome(true, false, true, true)},
                        {Event::keyDown(49), outcome(false, false, true, false)},
                        {Event::keyUp(49), outcome(false, true, true, true)},
                        // Control up first: the release is not consumed, the later key-up passes.
                        {Event::keyDown(49), outcome(true, false, true, true)},
                        {Event::flagsChanged(59, 0), outcome(false, true, false, true)},
                        {Event::keyUp(49), outcome(false, false, false, true)},
                    });
}

TEST(HotkeyMatcherTest, OnlyOneOrdinaryKeyIsFollowed) {
    HotkeyMatcher matcher(kCtrlSpace);
    // There is room for one ordinary key. Key 0 takes the place of 49 and so ends the hold, after
    // which the key-up of 49 no longer belongs to the followed key. Pressing 49 again replaces key
    // 0 and, with Ctrl still held, completes the chord once more.
    replay(matcher, {
                        {Event::flagsChanged(59, 0x1),
                         outcome(false, false, false, true, ModifierSet{ModifierKey::leftCtrl})},
                        {Event::keyDown(49), outcome(true, false, true, true)},
                        {Event::keyDown(0), outcome(false, true, true, true)},  // replaces space
                        {Event::keyUp(49), Outcome{}},                          // ignored
                        {Event::keyDown(49), outcome(true, false, true, true)}, // a new press
                    });
}

TEST(HotkeyMatcherTest, PausedRecordsButNeverPresses) {
    HotkeyMatcher matcher(kDefault);
    matcher.isPaused = true;
    // The chord's event is consumed and recorded even while paused; only the press is left out.
    EXPECT_EQ(matcher.process(Event::flagsChanged(61, 0x40)), outcome(false, false, true, true));
    EXPECT_FALSE(matcher.isMatching());
    EXPECT_EQ(matcher.process(Event::keyUp(0)), Outcome{});
    EXPECT_EQ(matcher.snapshot(), (HotkeyPressState{{ModifierKey::rightOption}, std::nullopt}));
}

TEST(HotkeyMatcherTest, ResyncReleasesOnlyWhenNotPaused) {
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        HotkeyMatcher matcher(kDefault);
        matcher.process(Event::flagsChanged(61, 0x40));
        // Pausing comes after the press, so in both runs the matcher is already matching when
        // resync is called.
        matcher.isPaused = paused;
        // An empty key state takes right Option away in both runs. Only the unpaused run reports
        // the release; the paused one stays matching, as the last check of the loop expects.
        EXPECT_EQ(matcher.resync({}, std::nullopt), outcome(false, !paused, false, true));
        EXPECT_TRUE(matcher.pressedModifiers().empty());
        EXPECT_EQ(matcher.isMatching(), paused);
    }
    // A modifier that is down but was never seen is not added.
    HotkeyMatcher matcher(kDefault);
    EXPECT_EQ(matcher.resync({ModifierKey::leftShift}, std::nullopt), Outcome{});
    EXPECT_TRUE(matcher.pressedModifiers().empty());
}

TEST(HotkeyMatcherTest, ReconfigureAndReset) {
    HotkeyMatcher matcher(kDefault);
    matcher.process(Event::flagsChanged(58, 0x20));
    // Left Option is already held when it becomes the chord, so the press comes at once. The held
    // keys stay as they were, hence no state change.
    EXPECT_EQ(matcher.reconfigure(HotkeyConfig{{ModifierKey::leftOption}, std::nullopt}),
              outcome(true, false, false, false));
    EXPECT_EQ(matcher.reset(), outcome(false, true, false, true));
    EXPECT_TRUE(matcher.snapshot().isEmpty());
    // With nothing held there is no release left to report, but a reset still counts as a state
    // change.
    EXPECT_EQ(matcher.reset(), outcome(false, false, false, true));
}

TEST(HotkeyMatcherTest, ChordWithoutModifiersNeverMatches) {
    HotkeyMatcher matcher(HotkeyConfig{{}, 49});
    EXPECT_FALSE(matcher.process(Event::keyDown(49)).didPress);
    // Key 49 is still recorded as down here, so a modifier joining it does not complete the chord
    // either.
    EXPECT_FALSE(matcher.process(Event::flagsChanged(61, 0x40)).didPress);
}

} // namespace
} // namespace wf
