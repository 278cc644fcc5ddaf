// What reads of the compositor's clipboard make of a paste, without a
// compositor: which process read which contents when, and which processes
// the compositor named focused.
#include "Desktop/WaylandClipboardReads.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace wf;
using Verdict = WaylandClipboardReads::Verdict;

namespace {

// How the search for an early read's process ended.
enum class Search { found, notFound, stillRunning, readerClosed };

// One read made before the shortcut, replayed by the test as an `asked` call plus whatever
// `search` selects. `process` and `starters` reach the tracker only for `found` and `notFound`;
// the other two outcomes leave them unused.
struct EarlyRead {
    std::optional<pid_t> process;
    Search search = Search::found;
    // The processes that started the reader. They count as having read too: with `helper` as
    // reader and `manager` here, a later read by `manager` itself is unknown.
    std::vector<pid_t> starters{};
};

// One read made after the shortcut, with the verdict expected at that point in the sequence, since
// reads listed earlier in the same case are already recorded.
struct LateRead {
    std::optional<pid_t> process; // none: not found
    Verdict verdict;
};

constexpr pid_t manager = 100;
constexpr pid_t helper = 101; // started by the manager
constexpr pid_t target = 200;
constexpr pid_t third = 300;

// Each case replays a whole paste on a fresh tracker: contents announced, early reads, start of
// the watch, then late reads judged one by one.
TEST(WaylandClipboardReadsTest, AReadAfterTheShortcutIsJudgedByItsProcessAndTheReadsBefore) {
    struct Case {
        const char* name;
        std::vector<EarlyRead> before;     // reads of the contents before the shortcut
        std::vector<std::int64_t> focused; // the processes the compositor named; empty: none
        std::vector<LateRead> after;       // in order, each with what it makes of the paste
    };
    const Case cases[] = {
        {"nothing read before: a new process is the target", {}, {}, {{target, Verdict::target}}},
        {"nothing read before: a process not found is the target too",
         {},
         {},
         {{std::nullopt, Verdict::target}}},
        {"a manager read before: its read again is unknown, a new process is the target",
         {{manager}},
         {},
         {{manager, Verdict::unknown}, {target, Verdict::target}}},
        {"a manager read through a helper it started: its own read later is unknown",
         {{helper, Search::found, {manager}}},
         {},
         {{manager, Verdict::unknown}, {target, Verdict::target}}},
        {"an early read's process was not found: every later read is unknown",
         {{manager}, {std::nullopt, Search::notFound}},
         {},
         {{target, Verdict::unknown}}},
        {"an early read's process is still being looked up: later reads are unknown",
         {{std::nullopt, Search::stillRunning}},
         {},
         {{target, Verdict::unknown}}},
        {"an early reader closed its pipe before the data went out: it read nothing",
         {{std::nullopt, Search::readerClosed}},
         {},
         {{target, Verdict::target}}},
        {"a read not found while a manager read before is unknown",
         {{manager}},
         {},
         {{std::nullopt, Verdict::unknown}}},
        {"the focused process is the target, also where it read before",
         {{manager}, {target}},
         {target},
         {{manager, Verdict::other}, {target, Verdict::target}}},
        {"a third program focused: no read counts",
         {{manager}},
         {third},
         {{manager, Verdict::other}, {target, Verdict::other}}},
        {"a focus named the second time counts from then on",
         {},
         {third, target},
         {{target, Verdict::target}, {third, Verdict::target}}},
        {"focus named, reader not found: the reads before decide",
         {{manager}},
         {target},
         {{std::nullopt, Verdict::unknown}}},
        {"focus named, reader not found, nothing read before: the target",
         {},
         {target},
         {{std::nullopt, Verdict::target}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaylandClipboardReads reads;
        constexpr std::uint64_t contents = 1;
        reads.newContents(contents);
        // Read numbers run on from the early reads into the late ones, so a number names one read
        // per case. With one early read by `manager`, the late reads are 2 and 3.
        std::uint64_t number = 0;
        for (const EarlyRead& early : c.before) {
            reads.asked(++number, contents);
            // `notFound` is still reported, with an empty process, which ends the search without a
            // name. `stillRunning` makes no call after `asked`, so that read stays open when the
            // watch begins and makes later reads unknown. `withdrawn` takes the read back, so it
            // casts no doubt on later ones.
            switch (early.search) {
            case Search::found:
            case Search::notFound:
                reads.found({number, contents, early.process, early.starters});
                break;
            case Search::readerClosed:
                reads.withdrawn(number);
                break;
            case Search::stillRunning:
                break;
            }
        }
        // This call is the boundary between early and late: reads asked for above it are history
        // to compare with, reads asked for below it can be the paste.
        reads.beginWatch();
        for (const LateRead& late : c.after) {
            reads.asked(++number, contents);
            const WaylandClipboardReads::Read read{number, contents, late.process, {}};
            reads.found(read);
            // The full focus list goes in with each read, whatever its position. With `third` and
            // `target` both named, a read by either is the target.
            EXPECT_EQ(reads.judge(read, c.focused), late.verdict) << "read " << number;
        }
    }
}

// Covers the two limits on what counts, the start of the watch and the change of contents, then
// which verdicts are passed on.
TEST(WaylandClipboardReadsTest, WhatCameBeforeTheShortcutOrWithOtherContentsDoesNotCount) {
    WaylandClipboardReads reads;
    reads.newContents(1);
    reads.asked(1, 1);
    reads.found({1, 1, manager, {}});
    // New contents (the paste's text): the manager's read of the old ones is forgotten.
    reads.newContents(2);
    reads.asked(2, 2);
    // Read 2 has the current contents but was asked for before `beginWatch`, so its verdict is
    // `before` even though its process is known.
    const WaylandClipboardReads::Read early{2, 2, target, {}};
    reads.found(early);
    reads.beginWatch();
    EXPECT_EQ(reads.judge(early, {}), Verdict::before) << "a read before the shortcut is no concern";

    // Read 3 is the first by `manager` of contents 2; its read 1 belonged to contents 1. Had that
    // history survived `newContents`, the verdict would be unknown.
    reads.asked(3, 2);
    const WaylandClipboardReads::Read managerAgain{3, 2, manager, {}};
    reads.found(managerAgain);
    EXPECT_EQ(reads.judge(managerAgain, {}), Verdict::target)
        << "the manager read only the contents before: its read of these is the first";

    // A late search that finds an early read's process counts it as early.
    WaylandClipboardReads late;
    late.newContents(1);
    late.asked(1, 1);
    late.asked(2, 1);
    // Results arrive in reverse order, read 2 before read 1, so they must be matched by number and
    // not by arrival. Both name `manager`, which makes its read 3 unknown when no focus is given.
    late.found({2, 1, manager, {}});
    late.found({1, 1, manager, {}});
    late.beginWatch();
    late.asked(3, 1);
    const WaylandClipboardReads::Read again{3, 1, manager, {}};
    late.found(again);
    EXPECT_EQ(late.judge(again, {}), Verdict::unknown);

    // Only `target` and `unknown` become a reader for the fetch watch; `before` and `other` give
    // no value, so such reads are not reported.
    EXPECT_EQ(WaylandClipboardReads::reported(Verdict::before), std::nullopt);
    EXPECT_EQ(WaylandClipboardReads::reported(Verdict::other), std::nullopt);
    EXPECT_EQ(WaylandClipboardReads::reported(Verdict::target), ClipboardFetchWatch::Reader::target);
    EXPECT_EQ(WaylandClipboardReads::reported(Verdict::unknown), ClipboardFetchWatch::Reader::unknown);
}

} // namespace
