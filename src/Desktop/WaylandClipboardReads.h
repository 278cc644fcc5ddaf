#pragma once

#include "Desktop/ClipboardFetchWatch.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sys/types.h>
#include <vector>

namespace wf {

// Who read the compositor's clipboard, and what a read makes of a paste.
// The data-control protocol does not say who reads; the process holding the
// read end of each read's pipe does, once it is found. This keeps which
// process read which contents when, and judges a read after the paste's
// shortcut:
// - Where the compositor names the focused window's process (`focused` not
//   empty), a read by one of the processes it named is the target's, and a
//   read by any other process is no fetch at all (a clipboard manager,
//   whenever it reads).
// - Else a read counts as the target's when its process did not read the
//   same contents before the shortcut (nor started a process that did), and
//   as of unknown origin when it did (a manager reading again).
// - A read whose process is not found counts as the target's only while
//   nothing read the same contents before the shortcut, and so does every
//   read while an early read's process was not found.
// A plain value: whoever holds it guards it.
class WaylandClipboardReads {
public:
    using Reader = ClipboardFetchWatch::Reader;

    // One read of the contents as a text format.
    struct Read {
        std::uint64_t number = 0;     // counted from 1 over all reads
        std::uint64_t contents = 0;   // which contents (as `newContents` counted them)
        std::optional<pid_t> process; // none: not found
        // The processes that started `process`, nearest first: a manager may
        // read through a helper it started, and later itself.
        std::vector<pid_t> starters;
    };

    // What a read makes of the paste.
    enum class Verdict {
        before,  // it came before the shortcut: no concern of the paste
        target,  // the target's fetch
        unknown, // a read that cannot be told from the target's
        other,   // another process's read where the compositor names the focus: no fetch
    };

    // Contents `contents` were set: the reads of the ones before no longer count.
    void newContents(std::uint64_t contents);
    // A read of `contents` as text was asked for (its process is yet to be found).
    void asked(std::uint64_t number, std::uint64_t contents);
    // The process of a read that was asked for, found or not.
    void found(const Read& read);
    // A read whose reader closed its pipe before anything went out: it read nothing.
    void withdrawn(std::uint64_t number);
    // The shortcut goes out: the reads asked for until now came before it.
    void beginWatch();
    // What `read` makes of the paste, by the processes the compositor named
    // focused since the watch began (empty: it names none). A verdict of
    // `other` may change when the compositor names another process: it
    // reports a change of focus only after it happened.
    Verdict judge(const Read& read, std::span<const std::int64_t> focused) const;

    // The verdict as the fetch watch reports it: none for no concern.
    static std::optional<Reader> reported(Verdict verdict);

private:
    // Early readers of one contents kept by process (with the processes that
    // started them); more are taken as not found.
    static constexpr std::size_t kEarlyReaders = 256;

    // Reads asked for: all so far, of the current contents, and where the watch began.
    std::uint64_t lastAsked_ = 0;
    std::uint64_t askedOfContents_ = 0;
    std::uint64_t watchedFrom_ = 0;
    bool othersRead_ = false;
    std::uint64_t contents_ = 0;
    std::uint64_t watchedContents_ = 0;
    // Of the current contents: each reading process's first read (also of the
    // processes that started it), and the first read whose process was not
    // found (0: none).
    std::map<pid_t, std::uint64_t> firstReadBy_;
    std::uint64_t firstUntracedRead_ = 0;
    // Reads of the current contents whose process is still being looked up.
    std::set<std::uint64_t> pending_;
};

} // namespace wf
