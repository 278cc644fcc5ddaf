#pragma once

// What one paste carries through its chain of steps. Private to the
// injector's own source files.

#include "Injection/RestoreReadBack.h"
#include "Injection/TextInjector.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace wf {
namespace injection {

using Clock = std::chrono::steady_clock;

inline int msSince(Clock::time_point then) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count());
}

} // namespace injection

struct TextInjector::Job {
    QString text;
    int restoreWaitMs = 0;
    bool viaHIDTap = false;
    std::optional<QString> targetBundleID;
    PastedCallback onPasted;
    Completion completion;
    Outcome outcome = Outcome::notPasted;
    Step step = Step::reading;
    PasteShortcut shortcut = PasteShortcut::ctrlV;
    std::unique_ptr<PasteSelections> selections{};
    // What was on the clipboard (and the primary selection), being read.
    std::future<ClipboardSnapshot::Both> pendingSnapshot{};
    // What the session's focus named when the paste started: the window it is for.
    std::optional<QString> frontClass{};
    long long pasteCount = 0;
    injection::Clock::time_point postedAt{};
    // The last read that may be the target's, and the surest reader so far.
    injection::Clock::time_point lastReadAt{};
    std::optional<ClipboardFetchWatch::Reader> fetchedBy{};
    // The target's transfer of the text had not finished when the wait ended.
    bool transferUnfinished = false;
    // What ended the wait before the restore, for the end record: "wait",
    // "fetch", "fetch-limit", "clipboard-lost", "not-sent", "not-taken", "shutdown".
    QString restoreTrigger = QStringLiteral("wait");
    // What the compositor's clipboard and Xwayland's offer after the restore, being read back.
    std::future<RestoreReadBack::Offer> compositorOffer{};
    std::future<RestoreReadBack::Offer> x11Offer{};
    // The compositor (GNOME's, for a native window) has yet to take the X11 clipboard's text.
    bool awaitingTake = false;
    // When the paste was asked for: a consent dialog that ran out since is not reopened for it.
    injection::Clock::time_point askedAt = injection::Clock::now();
};

} // namespace wf
