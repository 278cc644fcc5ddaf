// Recorded `input_event` sequences of one or two keyboards through the evdev
// decoder: what the hotkey sees.
#include "Desktop/EvdevKeyDecoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>
#include <vector>

namespace wf {
namespace {

// The braces zero the timestamp, which the sequences leave unset.
input_event ev(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}
// As evdev defines it, value 1 is a press, 0 a release and 2 an auto-repeat.
input_event key(std::uint16_t code, std::int32_t value) {
    return ev(EV_KEY, code, value);
}
const input_event report = ev(EV_SYN, SYN_REPORT, 0);
// The kernel queues this when a reader's buffer overflowed and events were lost.
const input_event dropped = ev(EV_SYN, SYN_DROPPED, 0);
input_event scan(std::int32_t value) {
    return ev(EV_MSC, MSC_SCAN, value);
}

// One read of a device; `state` is what the device reports when asked.
struct Read {
    int device;
    std::vector<input_event> events;
    // Empty by default, meaning no key is held; nullopt means the device cannot be asked. Most
    // reads have no SYN_DROPPED and keep the default although keys are down, so a decoder that
    // took over this state without need would release them and fail the case.
    std::optional<std::vector<std::uint16_t>> state = std::vector<std::uint16_t>{};
};
// The device is gone. One case sends this twice for the same device and expects nothing from the
// second.
struct Vanish {
    int device;
};
using Step = std::variant<Read, Vanish>;

struct Case {
    const char* name;
    std::vector<Step> steps;
    // The events of all steps joined in order; which step delivered an event is not checked.
    std::vector<RawKeyEvent> expected;
};

TEST(EvdevKeyDecoderTest, RecordedSequences) {
    // In the first SYN_DROPPED case Alt is down, the dropped B never shows, and the state {A}
    // yields Alt's release before A's press. In the split case the state may be asked for only at
    // the report in the second read: the first read's default state is empty and would release
    // Ctrl. With two keyboards holding Alt, the second press and the first release are silent, and
    // only the last release counts. KEY_CNT is one past the highest key code, hence out of range.
    const Case cases[] = {
        {"press, auto-repeat, release; other event types ignored",
         {Read{1,
               {scan(0x700e6), key(KEY_RIGHTALT, 1), report, key(KEY_RIGHTALT, 2), report,
                key(KEY_RIGHTALT, 2), report, scan(0x700e6), key(KEY_RIGHTALT, 0), report}}},
         {{KEY_RIGHTALT, 1}, {KEY_RIGHTALT, 2}, {KEY_RIGHTALT, 2}, {KEY_RIGHTALT, 0}}},
        {"a release without its press and an out-of-range code change nothing",
         {Read{1, {key(KEY_A, 0), report, key(KEY_CNT, 1), report}}},
         {}},
        {"a repeat whose press was never seen counts as the press",
         {Read{1, {key(KEY_A, 2), report, key(KEY_A, 2), report, key(KEY_A, 0), report}}},
         {{KEY_A, 1}, {KEY_A, 2}, {KEY_A, 0}}},
        {"SYN_DROPPED: events up to the next report are dropped, then the device's state decides",
         {Read{1, {key(KEY_RIGHTALT, 1), report}},
          // Alt was let go and A pressed while the buffer overflowed.
          Read{1, {dropped, key(KEY_RIGHTALT, 0), key(KEY_B, 1), report}, std::vector<std::uint16_t>{KEY_A}},
          Read{1, {key(KEY_A, 0), report}}},
         {{KEY_RIGHTALT, 1}, {KEY_RIGHTALT, 0}, {KEY_A, 1}, {KEY_A, 0}}},
        {"SYN_DROPPED split over two reads; events after the report count again",
         {Read{1, {key(KEY_LEFTCTRL, 1), report, dropped, key(KEY_LEFTCTRL, 0)}},
          Read{1, {report, key(KEY_RIGHTALT, 1), report}, std::vector<std::uint16_t>{KEY_LEFTCTRL}}},
         {{KEY_LEFTCTRL, 1}, {KEY_RIGHTALT, 1}}},
        {"a device that cannot be asked after SYN_DROPPED holds nothing",
         {Read{1, {key(KEY_RIGHTALT, 1), report}}, Read{1, {dropped, report}, std::nullopt}},
         {{KEY_RIGHTALT, 1}, {KEY_RIGHTALT, 0}}},
        {"a device that vanishes mid-chord releases what it held",
         {Read{1, {key(KEY_LEFTCTRL, 1), report, key(KEY_RIGHTALT, 1), report}}, Vanish{1}, Vanish{1}},
         {{KEY_LEFTCTRL, 1}, {KEY_RIGHTALT, 1}, {KEY_LEFTCTRL, 0}, {KEY_RIGHTALT, 0}}},
        {"two keyboards are one: a key is down while either holds it",
         {Read{1, {key(KEY_RIGHTALT, 1), report}}, Read{2, {key(KEY_RIGHTALT, 1), report}},
          Read{1, {key(KEY_RIGHTALT, 0), report}},
          Read{2, {key(KEY_A, 1), report, key(KEY_RIGHTALT, 2), report}},
          Read{2, {key(KEY_RIGHTALT, 0), report}}, Vanish{2}},
         {{KEY_RIGHTALT, 1}, {KEY_A, 1}, {KEY_RIGHTALT, 2}, {KEY_RIGHTALT, 0}, {KEY_A, 0}}},
        {"the second keyboard vanishing keeps the first keyboard's keys down",
         {Read{1, {key(KEY_RIGHTALT, 1), report}}, Read{2, {key(KEY_RIGHTALT, 1), key(KEY_B, 1), report}},
          Vanish{2}, Read{1, {key(KEY_RIGHTALT, 0), report}}},
         {{KEY_RIGHTALT, 1}, {KEY_B, 1}, {KEY_B, 0}, {KEY_RIGHTALT, 0}}},
    };
    for (const Case& c : cases) {
        // A new decoder for each case, so keys left down by one cannot reach the next.
        EvdevKeyDecoder decoder;
        std::vector<RawKeyEvent> out;
        for (const Step& step : c.steps) {
            std::vector<RawKeyEvent> got;
            if (const auto* read = std::get_if<Read>(&step)) {
                // Copied, then captured by value, so the callback does not depend on the step it
                // came from.
                const auto state = read->state;
                got = decoder.feed(read->device, read->events,
                                   [state]() -> std::optional<EvdevKeyDecoder::KeyBits> {
                                       // Passes "cannot be asked" on as nullopt, which is not the
                                       // same as an empty set of keys: the decoder is told that
                                       // the query failed.
                                       if (!state) {
                                           return std::nullopt;
                                       }
                                       EvdevKeyDecoder::KeyBits bits;
                                       for (std::uint16_t code : *state) {
                                           bits.set(code);
                                       }
                                       return bits;
                                   });
            } else {
                // Step has just two alternatives, so what is not a Read is a Vanish and std::get
                // cannot throw here.
                got = decoder.removeDevice(std::get<Vanish>(step).device);
            }
            out.insert(out.end(), got.begin(), got.end());
        }
        // Fatal on purpose: the loop below indexes both lists by the same i and would run past the
        // shorter one. A wrong count therefore also ends the test before the remaining cases.
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i], c.expected[i]) << c.name << " #" << i;
        }
    }
}

} // namespace
} // namespace wf
