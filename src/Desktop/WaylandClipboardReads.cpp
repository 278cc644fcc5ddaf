/*
 * Keeps, for the clipboard's current contents, which process read them first and when, and judges
 * from that whether a read after a paste shortcut is the target's. Each read passes through
 * `asked`, then `found` or `withdrawn`; `beginWatch` stores the last number asked for as the
 * border between early and later reads. Only `newContents` drops the history.
 */
#include "Desktop/WaylandClipboardReads.h"

#include <algorithm>

namespace wf {

namespace {

// Keeps the earlier of two reads as `process`'s first.
void noteFirst(std::map<pid_t, std::uint64_t>& firstReadBy, pid_t process, std::uint64_t number) {
    // Lookups may finish out of order: if read 5 is noted before read 2, the entry must still end
    // at 2, or an early reader would pass for a new one.
    const auto [entry, added] = firstReadBy.try_emplace(process, number);
    if (!added) {
        entry->second = std::min(entry->second, number);
    }
}

} // namespace

void WaylandClipboardReads::newContents(std::uint64_t contents) {
    contents_ = contents;
    askedOfContents_ = 0;
    firstReadBy_.clear();
    firstUntracedRead_ = 0;
    pending_.clear();
}

void WaylandClipboardReads::asked(std::uint64_t number, std::uint64_t contents) {
    lastAsked_ = std::max(lastAsked_, number);
    if (contents == contents_) {
        ++askedOfContents_;
        pending_.insert(number);
    }
}

void WaylandClipboardReads::found(const Read& read) {
    // A lookup can end after the contents were replaced; its process must not count as a reader of
    // the new ones.
    if (read.contents != contents_) {
        return;
    }
    pending_.erase(read.number);
    if (!read.process || (firstReadBy_.size() >= kEarlyReaders && !firstReadBy_.contains(*read.process))) {
        // Zero means none, so it must not enter the minimum. A new process beyond the cap lands
        // here too, which makes later verdicts more cautious.
        firstUntracedRead_ =
            firstUntracedRead_ == 0 ? read.number : std::min(firstUntracedRead_, read.number);
        return;
    }
    noteFirst(firstReadBy_, *read.process, read.number);
    for (const pid_t starter : read.starters) {
        noteFirst(firstReadBy_, starter, read.number);
    }
}

void WaylandClipboardReads::withdrawn(std::uint64_t number) {
    pending_.erase(number);
}

void WaylandClipboardReads::beginWatch() {
    watchedFrom_ = lastAsked_;
    watchedContents_ = contents_;
    othersRead_ = askedOfContents_ > 0;
}

WaylandClipboardReads::Verdict WaylandClipboardReads::judge(const Read& read,
                                                            std::span<const std::int64_t> focused) const {
    if (read.number <= watchedFrom_) {
        return Verdict::before;
    }
    if (read.process && !focused.empty()) {
        return std::ranges::find(focused, static_cast<std::int64_t>(*read.process)) != focused.end()
                   ? Verdict::target
                   : Verdict::other;
    }
    // An early read whose process is not known (not found, or still being
    // looked up) may have been anyone's, the reader's too.
    const bool untracedBefore = (firstUntracedRead_ != 0 && firstUntracedRead_ <= watchedFrom_) ||
                                (!pending_.empty() && *pending_.begin() <= watchedFrom_);
    // The history describes `contents_` only, so it can judge the read only if nothing was
    // replaced since the watch began. With `watchedFrom_` 3, a process first seen at read 2 gives
    // `unknown`, one first seen at read 4 `target`.
    if (read.process && read.contents == watchedContents_ && contents_ == watchedContents_ &&
        !untracedBefore) {
        const auto first = firstReadBy_.find(*read.process);
        return first != firstReadBy_.end() && first->second <= watchedFrom_ ? Verdict::unknown
                                                                            : Verdict::target;
    }
    return othersRead_ ? Verdict::unknown : Verdict::target;
}

std::optional<WaylandClipboardReads::Reader> WaylandClipboardReads::reported(Verdict verdict) {
    switch (verdict) {
    case Verdict::target:
        return Reader::target;
    case Verdict::unknown:
        return Reader::unknown;
    case Verdict::before:
    case Verdict::other:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace wf
