#include "Desktop/WaylandClipboard.h"
#include "Desktop/PipeReaderProcess.h"
#include "Desktop/WaylandClipboardReads.h"
#include "Desktop/WaylandGlobals.h"
#include "Logging/AppLog.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QObject>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <span>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <wayland-client.h>

namespace wf {

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = ClipboardReader::Milliseconds;

// A program that reads our contents this slowly has given up on them; its
// pipe is closed so a stuck reader holds nothing.
constexpr std::chrono::seconds kServeLimit{10};

int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Whether nobody holds the read end of the pipe `fd` writes into any more.
bool pipeReaderGone(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLERR) != 0;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// What a search for a pipe's reader found, and how long it took.
struct Lookup {
    std::optional<pid_t> process;
    bool gone = false; // nobody holds the read end any more
    std::chrono::milliseconds took{0};
};

// A read of the contents as text: which read it is, and of which contents.
struct TextRead {
    std::uint64_t number = 0;
    std::uint64_t contents = 0;
};

// Contents on their way into a reader's pipe. A write is done once the
// reader has taken every byte out of the pipe (it then waits for the end,
// which closing our end gives it), or it closed its end, or it ran out of time.
struct PendingWrite {
    int fd = -1;
    QByteArray data;
    qsizetype written = 0;
    Clock::time_point deadline;
    TextRead read{};       // number 0: not the text (the marker, another format)
    bool untraced = false; // the reader is yet to be found: looked up again before our end closes
    // That search, on a thread of its own (the connection's goes on
    // meanwhile), and whether the reader had taken the text whole by then.
    std::future<Lookup> lateLookup{};
    bool taken = false;
};

// Processes that read the clipboard lately, looked at first when the next
// read is traced: a clipboard manager reads every new clipboard.
constexpr std::size_t kKnownReaders = 16;
// How far the processes that started a reader are followed back.
constexpr std::size_t kStarters = 16;
// Focused windows' processes kept for one watch: the focus does not go round
// more often within one paste.
constexpr std::size_t kFocusedProcesses = 4;
// The first search for a reader, before the data goes out: short, since it
// holds every other read of the clipboard back meanwhile.
constexpr std::chrono::milliseconds kFirstLookup{50};
// The search again for a reader the first one missed (a busy machine), once
// it has taken the text and waits for the end of it: it still holds its end then.
constexpr std::chrono::milliseconds kLateLookup{1000};
// How often a written pipe is looked at for whether its reader took it all.
constexpr std::chrono::milliseconds kTakenPoll{5};

Lookup lookUpReader(int fd, std::span<const pid_t> known, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    Lookup lookup;
    lookup.process = pipeReaderProcess(fd, known, limit);
    // A reader that hands its end to a program it starts (wl-paste --watch)
    // may have moved it while the search ran: once more.
    if (!lookup.process && !pipeReaderGone(fd)) {
        lookup.process = pipeReaderProcess(fd, known, limit);
    }
    lookup.gone = !lookup.process && pipeReaderGone(fd);
    lookup.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return lookup;
}

// The processes that started `reader`, nearest first: a manager may read
// through a helper it started (wl-paste --watch) and later itself.
std::vector<pid_t> startersOf(std::optional<pid_t> reader) {
    std::vector<pid_t> starters;
    for (pid_t child = reader.value_or(0); child > 0 && starters.size() < kStarters;) {
        const pid_t parent = parentProcess(child).value_or(0);
        if (parent > 0) {
            starters.push_back(parent);
        }
        child = parent;
    }
    return starters;
}

// Whether the reader has taken every byte written into the pipe `fd`.
bool pipeEmpty(int fd) {
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
}

QString verdictText(WaylandClipboardReads::Verdict verdict) {
    using Verdict = WaylandClipboardReads::Verdict;
    switch (verdict) {
    case Verdict::target:
        return QStringLiteral("the target's");
    case Verdict::unknown:
        return QStringLiteral("of unknown origin (its process read these contents before the shortcut, "
                              "or an early read's process was not found)");
    case Verdict::other:
        return QStringLiteral("another program's, not the focused window's");
    case Verdict::before:
        break;
    }
    return QStringLiteral("from before the shortcut");
}

class DataControlClipboard final : public WaylandClipboard {
public:
    DataControlClipboard(WaylandGlobals globals, FocusedProcess focusedProcess)
        : globals_(globals)
        , display_(globals.display)
        , manager_(static_cast<zwlr_data_control_manager_v1*>(globals.global))
        , context_(std::make_unique<QObject>())
        , focusedProcess_(std::move(focusedProcess))
        , wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        device_ = zwlr_data_control_manager_v1_get_data_device(manager_, globals_.seat);
        zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
        wl_display_flush(display_);
        thread_ = std::thread([this] { run(); });
    }

    ~DataControlClipboard() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto woken = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
        ::close(wakeFd_);
        context_.reset(); // fetch reports still queued for the GUI thread are dropped with it
        for (auto& [callback, sequence] : syncs_) {
            wl_callback_destroy(callback);
        }
        for (auto& [offer, names] : announced_) {
            zwlr_data_control_offer_v1_destroy(offer);
        }
        if (selection_ != nullptr) {
            zwlr_data_control_offer_v1_destroy(selection_);
        }
        if (source_ != nullptr) {
            zwlr_data_control_source_v1_destroy(source_);
        }
        zwlr_data_control_device_v1_destroy(device_);
        zwlr_data_control_manager_v1_destroy(manager_);
        disconnectWaylandGlobals(globals_);
    }
    DataControlClipboard(const DataControlClipboard&) = delete;
    DataControlClipboard& operator=(const DataControlClipboard&) = delete;

    Listing formats(Milliseconds timeout) override {
        // What the compositor said about the clipboard until now is handled
        // first: another program may have copied a moment ago.
        const bool settled = settle(timeout);
        std::unique_lock lock(mutex_);
        Listing listing;
        if (sourceLive_) {
            listing.outcome = Listing::Outcome::listed;
            for (const Format& format : served_) {
                listing.names.append(format.mimeType);
            }
            return listing;
        }
        // Every sync goes out after the device was asked for, so a settled
        // connection has seen the first selection event, if there was one:
        // KWin sends none for an empty clipboard (wlroots sends a null offer).
        if (!settled || broken_) {
            listing.outcome = Listing::Outcome::noAnswer;
        } else if (selection_ == nullptr) {
            listing.outcome = Listing::Outcome::noOwner;
        } else {
            listing.outcome = Listing::Outcome::listed;
            listing.names = selectionFormats_;
        }
        return listing;
    }

    Read read(const QString& format, Milliseconds timeout, qint64 maxBytes) override {
        Read result;
        int fds[2] = {-1, -1};
        {
            std::lock_guard lock(mutex_);
            if (sourceLive_) {
                const auto found = std::find_if(served_.begin(), served_.end(),
                                                [&](const Format& f) { return f.mimeType == format; });
                if (found != served_.end()) {
                    result.size = found->data.size();
                    result.outcome = result.size > maxBytes ? Read::Outcome::tooLarge : Read::Outcome::read;
                    if (result.outcome == Read::Outcome::read) {
                        result.data = found->data;
                    }
                }
                return result;
            }
            if (selection_ == nullptr || broken_ || ::pipe2(fds, O_CLOEXEC) != 0) {
                return result;
            }
            // The request takes its own copy of the descriptor.
            zwlr_data_control_offer_v1_receive(selection_, format.toUtf8().constData(), fds[1]);
        }
        wl_display_flush(display_);
        ::close(fds[1]);
        result = readClipboardPipe(fds[0], timeout, maxBytes);
        ::close(fds[0]);
        return result;
    }

    bool set(std::vector<Format> formats, Milliseconds timeout) override {
        {
            std::lock_guard lock(mutex_);
            if (broken_) {
                return false;
            }
            offerLocked(std::move(formats));
        }
        // A compositor that is merely slow to confirm has not refused.
        settle(timeout);
        return holdsOwnContents();
    }

    bool replaceOwn(std::vector<Format> formats, Milliseconds timeout) override {
        // A program that copied a moment ago: its copy took the selection
        // from ours, and the compositor has said so by the end of the round
        // trip (our source was cancelled). Without that answer in time
        // nothing is set: it may be another program's copy it would replace.
        if (!settle(timeout)) {
            return false;
        }
        {
            std::lock_guard lock(mutex_);
            if (!sourceLive_ || broken_) {
                return false;
            }
            offerLocked(std::move(formats));
        }
        settle(timeout);
        return holdsOwnContents();
    }

    bool clear(Milliseconds timeout) override {
        settle(timeout);
        {
            std::lock_guard lock(mutex_);
            if (!sourceLive_ || broken_) {
                return false;
            }
            // No selection is set to none: the compositor takes that from a
            // data-control client as "empty the clipboard", whoever holds it,
            // also a program that copied while the request was on its way.
            // A source that goes away empties it only while it is the
            // selection still.
            zwlr_data_control_source_v1_destroy(source_);
            source_ = nullptr;
            served_.clear();
            sourceLive_ = false;
        }
        settle(timeout);
        return true;
    }

    bool holdsOwnContents() const override {
        std::lock_guard lock(mutex_);
        return sourceLive_ && !broken_;
    }

    // The protocol does not say who reads the compositor's clipboard; each
    // read's reader is looked up by the read end of its pipe (see onSend),
    // and `reads_` judges it (WaylandClipboardReads). `focusedProcess`: the
    // focused window's process as the compositor named it for this paste.
    void watch(std::function<void(Reader)> onRead, std::optional<std::int64_t> focusedProcess) override {
        {
            std::lock_guard lock(mutex_);
            reads_.beginWatch();
        }
        focusedProcesses_.clear();
        if (focusedProcess) {
            focusedProcesses_.push_back(*focusedProcess);
        }
        counted_.clear();
        ended_.clear();
        delivered_ = false;
        onRead_ = std::move(onRead);
    }
    // A read that counted took the text whole: the reader emptied the pipe
    // we had written all of it into.
    bool delivered() override { return delivered_; }
    // A read that counted whose pipe is still open: written into, or waiting
    // to be emptied by its reader.
    bool transferUnderway() override {
        return std::ranges::any_of(counted_,
                                   [this](std::uint64_t number) { return !ended_.contains(number); });
    }
    void stop() override { onRead_ = nullptr; }

private:
    // Waits until the compositor has handled every request sent so far (and
    // sent the events they caused), at most `timeout`.
    bool settle(Milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (broken_) {
            return false;
        }
        wl_callback* callback = wl_display_sync(display_);
        wl_callback_add_listener(callback, &kSyncListener, this);
        const std::uint64_t sequence = ++syncsSent_;
        syncs_.emplace(callback, sequence);
        lock.unlock();
        wl_display_flush(display_);
        lock.lock();
        return changed_.wait_for(lock, timeout, [&] { return syncsDone_ >= sequence || broken_; }) &&
               !broken_;
    }

    void run() {
        pthread_setname_np(pthread_self(), "wf.clipboard");
        // A reader that closes its pipe early must cost a failed write, not the process.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

        const int displayFd = wl_display_get_fd(display_);
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                while (wl_display_prepare_read(display_) != 0) {
                    wl_display_dispatch_pending(display_);
                }
            }
            wl_display_flush(display_);
            std::vector<pollfd> fds{{displayFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            Clock::time_point next = Clock::time_point::max();
            for (const PendingWrite& write : writes_) {
                // A pipe written whole is looked at until its reader took it
                // all (or its reader's late search ended).
                const bool written = allWritten(write) || write.lateLookup.valid();
                fds.push_back({write.fd, written ? short{0} : short{POLLOUT}, 0});
                const Clock::time_point soon = Clock::now() + kTakenPoll;
                next = std::min(next, write.lateLookup.valid() ? soon
                                      : written                ? std::min(write.deadline, soon)
                                                               : write.deadline);
            }
            const int wait = next == Clock::time_point::max() ? -1 : msUntil(next);
            if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
                wl_display_cancel_read(display_);
                markBroken();
                break;
            }
            if (fds[1].revents != 0) {
                wl_display_cancel_read(display_);
                break;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                if (wl_display_read_events(display_) < 0) {
                    markBroken();
                    break;
                }
                std::lock_guard lock(mutex_);
                if (wl_display_dispatch_pending(display_) < 0) {
                    broken_ = true;
                    changed_.notify_all();
                    break;
                }
            } else {
                wl_display_cancel_read(display_);
                if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                    markBroken();
                    break;
                }
            }
            traceReaders();
            serveWrites(fds);
        }
        for (PendingWrite& write : writes_) {
            if (write.lateLookup.valid()) {
                write.lateLookup.wait(); // it reads the descriptor
            }
            ::close(write.fd);
        }
        writes_.clear();
    }

    // Finds the process of each text read that came since the last call and
    // reports the read to the GUI thread. It runs before any of their data is
    // written: the reader is then still waiting on the read end of its pipe.
    // The search is outside the lock (it takes a few milliseconds, at most
    // twice kFirstLookup), on this thread only. A reader not found in that
    // time (a busy machine) is looked up again once it took the text, before
    // our end closes (see finishWrite).
    void traceReaders() {
        for (const int fd : traces_) {
            const auto write = std::ranges::find(writes_, fd, &PendingWrite::fd);
            if (write == writes_.end()) {
                continue;
            }
            const Lookup lookup = lookUpReader(fd, knownReaders_, kFirstLookup);
            if (lookup.process) {
                resolve(write->read, lookup);
            } else if (lookup.gone) {
                // It closed its end before the data went out: it got
                // nothing, and cannot read through that pipe any more.
                std::lock_guard lock(mutex_);
                reads_.withdrawn(write->read.number);
            } else {
                write->untraced = true;
                AppLog::systemLog(
                    AppLog::Category::inject, AppLog::Level::info,
                    QStringLiteral("compositor's clipboard: the process of read %1 was not found "
                                   "within %2 ms; looked up again once it took the text")
                        .arg(write->read.number)
                        .arg(lookup.took.count()));
            }
        }
        traces_.clear();
    }

    // Records the process `lookup` found for `read` (none: not found) and
    // reports the read to the GUI thread; the connection's thread.
    void resolve(const TextRead& read, const Lookup& lookup) {
        if (lookup.process) {
            std::erase(knownReaders_, *lookup.process);
            knownReaders_.insert(knownReaders_.begin(), *lookup.process);
            if (knownReaders_.size() > kKnownReaders) {
                knownReaders_.pop_back();
            }
        }
        WaylandClipboardReads::Read found{read.number, read.contents, lookup.process,
                                          startersOf(lookup.process)};
        {
            std::lock_guard lock(mutex_);
            reads_.found(found);
        }
        QMetaObject::invokeMethod(
            context_.get(), [this, found = std::move(found), lookup] { tell(found, lookup); },
            Qt::QueuedConnection);
    }

    // What `read` makes of the paste being watched, told to it. A read by
    // another process than the one named focused asks the compositor again:
    // KWin reports a change of the active window only after it happened.
    // GUI thread only.
    void tell(const WaylandClipboardReads::Read& read, const Lookup& lookup) {
        using Verdict = WaylandClipboardReads::Verdict;
        if (!onRead_) {
            return;
        }
        const auto judged = [&] {
            std::lock_guard lock(mutex_);
            return reads_.judge(read, focusedProcesses_);
        };
        Verdict verdict = judged();
        if (verdict == Verdict::other && focusedProcess_ && focusedProcesses_.size() < kFocusedProcesses) {
            if (const auto now = focusedProcess_();
                now && std::ranges::find(focusedProcesses_, *now) == focusedProcesses_.end()) {
                focusedProcesses_.push_back(*now);
                verdict = judged();
            }
        }
        if (verdict == Verdict::before) {
            return;
        }
        AppLog::systemLog(
            AppLog::Category::inject, AppLog::Level::info,
            QStringLiteral("compositor's clipboard read %1 after the shortcut: process %2 "
                           "(looked up in %3 ms), %4 focused; counted as %5")
                .arg(read.number)
                .arg(read.process ? QString::number(*read.process) : QStringLiteral("not found"))
                .arg(lookup.took.count())
                .arg(focusedText())
                .arg(verdictText(verdict)));
        if (const auto told = WaylandClipboardReads::reported(verdict)) {
            counted_.insert(read.number);
            const std::function<void(Reader)> onRead = onRead_;
            onRead(*told);
        }
    }

    QString focusedText() const {
        QStringList named;
        for (const std::int64_t pid : focusedProcesses_) {
            named.append(QString::number(pid));
        }
        return named.isEmpty() ? QStringLiteral("no process named")
                               : QStringLiteral("process ") + named.join(u',');
    }

    // Reports that the write of text read `number` ended, and whether its
    // reader took it whole; GUI thread.
    void tellEnded(std::uint64_t number, bool taken) {
        ended_.insert(number);
        if (!taken || !counted_.contains(number)) {
            return;
        }
        delivered_ = true;
        if (onRead_) {
            const std::function<void(Reader)> onRead = onRead_;
            onRead(Reader::targetActive);
        }
    }

    // Writes what the readers can take, and ends each write whose reader
    // took it whole, closed its end, or ran out of time.
    void serveWrites(const std::vector<pollfd>& fds) {
        const auto now = Clock::now();
        std::vector<PendingWrite> open;
        for (std::size_t i = 0; i < writes_.size(); ++i) {
            PendingWrite& write = writes_[i];
            // Writes added while dispatching have no poll entry yet.
            const bool polled = i + 2 < fds.size() && fds[i + 2].fd == write.fd;
            const short events = polled ? fds[i + 2].revents : short{0};
            bool closed = false;
            if (write.lateLookup.valid()) {
                closed = write.lateLookup.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                         closeWrite(write, write.lateLookup.get());
            } else if (now >= write.deadline) {
                closed = finishWrite(write, false);
            } else {
                const bool failed = !allWritten(write) && (events & POLLOUT) != 0 && !writeSome(write);
                // Everything written and out of the pipe: the reader has it
                // all, and gets the end of it when our end closes.
                if (!failed && allWritten(write) && pipeEmpty(write.fd)) {
                    closed = finishWrite(write, true);
                } else if (failed || (events & (POLLERR | POLLHUP)) != 0) {
                    closed = finishWrite(write, false);
                }
            }
            if (!closed) {
                open.push_back(std::move(write));
            }
        }
        writes_ = std::move(open);
    }

    static bool allWritten(const PendingWrite& write) { return write.written >= write.data.size(); }

    // False when the pipe failed (its reader closed its end).
    static bool writeSome(PendingWrite& write) {
        const ssize_t n = ::write(write.fd, write.data.constData() + write.written,
                                  static_cast<std::size_t>(write.data.size() - write.written));
        if (n > 0) {
            write.written += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (errno == EPIPE) {
                const timespec none{};
                sigtimedwait(&pipeSignalSet(), nullptr, &none);
            }
            return false;
        }
        return true;
    }

    // Closes our end of `write`'s pipe, true; `taken`: its reader took it
    // whole. A text read whose reader was not found before is looked up
    // first, on a thread of its own (false: the write stays until then): the
    // reader still holds its end while it waits for the end of the text.
    bool finishWrite(PendingWrite& write, bool taken) {
        write.taken = taken;
        if (write.read.number != 0 && write.untraced) {
            write.lateLookup = std::async(std::launch::async, [fd = write.fd, known = knownReaders_] {
                return lookUpReader(fd, known, kLateLookup);
            });
            return false;
        }
        return closeWrite(write, std::nullopt);
    }

    // Records what `lateLookup` found (where it was looked up late), tells
    // whether the reader took the text whole, and closes our end; true.
    bool closeWrite(PendingWrite& write, const std::optional<Lookup>& lateLookup) {
        const TextRead read = write.read;
        if (lateLookup && (lateLookup->process || write.taken)) {
            resolve(read, *lateLookup);
        } else if (lateLookup) {
            std::lock_guard lock(mutex_);
            reads_.withdrawn(read.number);
        }
        if (read.number != 0) {
            QMetaObject::invokeMethod(
                context_.get(),
                [this, number = read.number, taken = write.taken] { tellEnded(number, taken); },
                Qt::QueuedConnection);
        }
        ::close(write.fd);
        return true;
    }

    static const sigset_t& pipeSignalSet() {
        static const sigset_t set = [] {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGPIPE);
            return s;
        }();
        return set;
    }

    void markBroken() {
        std::lock_guard lock(mutex_);
        broken_ = true;
        changed_.notify_all();
    }

    // A new source offering `formats` becomes the selection in place of the
    // last; with `mutex_` held.
    void offerLocked(std::vector<Format> formats) {
        zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager_);
        zwlr_data_control_source_v1_add_listener(source, &kSourceListener, this);
        for (const Format& format : formats) {
            zwlr_data_control_source_v1_offer(source, format.mimeType.toUtf8().constData());
        }
        zwlr_data_control_device_v1_set_selection(device_, source);
        if (source_ != nullptr) {
            zwlr_data_control_source_v1_destroy(source_);
        }
        source_ = source;
        served_ = std::move(formats);
        sourceLive_ = true;
        ++contents_;
        reads_.newContents(contents_);
    }

    // Event handlers, on the connection's thread with `mutex_` held.
    void onDataOffer(zwlr_data_control_offer_v1* offer) {
        zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, this);
        announced_.emplace(offer, QStringList());
    }
    void onOfferFormat(zwlr_data_control_offer_v1* offer, const char* mimeType) {
        if (const auto found = announced_.find(offer); found != announced_.end()) {
            found->second.append(QString::fromUtf8(mimeType));
        } else if (offer == selection_) {
            selectionFormats_.append(QString::fromUtf8(mimeType));
        }
    }
    void onSelection(zwlr_data_control_offer_v1* offer) {
        if (selection_ != nullptr && selection_ != offer) {
            zwlr_data_control_offer_v1_destroy(selection_);
        }
        selection_ = offer;
        selectionFormats_.clear();
        if (const auto found = announced_.find(offer); found != announced_.end()) {
            selectionFormats_ = found->second;
            announced_.erase(found);
        }
        changed_.notify_all();
    }
    void onFinished() {
        broken_ = true;
        changed_.notify_all();
    }
    void onSend(zwlr_data_control_source_v1* source, const char* mimeType, int fd) {
        const auto found = std::find_if(served_.begin(), served_.end(), [&](const Format& format) {
            return format.mimeType == QString::fromUtf8(mimeType);
        });
        if (source != source_ || found == served_.end()) {
            ::close(fd);
            return;
        }
        setNonBlocking(fd);
        // The concealed marker, or another format beside the text, is no fetch of it.
        const bool text = found->mimeType.startsWith(QStringLiteral("text/plain")) ||
                          found->mimeType == QStringLiteral("UTF8_STRING") ||
                          found->mimeType == QStringLiteral("STRING") ||
                          found->mimeType == QStringLiteral("TEXT");
        const TextRead read = text ? TextRead{++textReads_, contents_} : TextRead{};
        writes_.push_back({fd, found->data, 0, Clock::now() + kServeLimit, read, false});
        if (text) {
            // Its process is looked up once the events at hand are handled,
            // before the data goes out (traceReaders).
            reads_.asked(read.number, read.contents);
            traces_.push_back(fd);
        }
    }
    void onCancelled(zwlr_data_control_source_v1* source) {
        zwlr_data_control_source_v1_destroy(source);
        if (source == source_) {
            source_ = nullptr;
            served_.clear();
            sourceLive_ = false;
        }
    }
    void onSyncDone(wl_callback* callback) {
        if (const auto found = syncs_.find(callback); found != syncs_.end()) {
            syncsDone_ = std::max(syncsDone_, found->second);
            syncs_.erase(found);
        }
        wl_callback_destroy(callback);
        changed_.notify_all();
    }

    static DataControlClipboard* self(void* data) { return static_cast<DataControlClipboard*>(data); }

    static const zwlr_data_control_device_v1_listener kDeviceListener;
    static const zwlr_data_control_offer_v1_listener kOfferListener;
    static const zwlr_data_control_source_v1_listener kSourceListener;
    static const wl_callback_listener kSyncListener;

    WaylandGlobals globals_;
    wl_display* display_;
    zwlr_data_control_manager_v1* manager_;
    zwlr_data_control_device_v1* device_ = nullptr;
    std::unique_ptr<QObject> context_;   // lives on the GUI thread; fetch reports are queued to it
    std::function<void(Reader)> onRead_; // GUI thread only
    FocusedProcess focusedProcess_;
    // The processes the compositor named focused since the watch began, the
    // text reads that counted, and whether one of them took the text whole;
    // GUI thread only.
    std::vector<std::int64_t> focusedProcesses_;
    std::set<std::uint64_t> counted_;
    // The text reads whose write ended (taken whole or not); GUI thread.
    std::set<std::uint64_t> ended_;
    bool delivered_ = false;
    int wakeFd_;
    std::thread thread_;
    std::vector<PendingWrite> writes_; // the connection's thread only
    std::vector<int> traces_; // text reads' pipes whose reader is to be found; the connection's thread only
    std::vector<pid_t> knownReaders_; // the connection's thread only; the latest first

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool broken_ = false;
    std::map<zwlr_data_control_offer_v1*, QStringList> announced_;
    zwlr_data_control_offer_v1* selection_ = nullptr;
    QStringList selectionFormats_;
    zwlr_data_control_source_v1* source_ = nullptr;
    std::vector<Format> served_;
    bool sourceLive_ = false;
    // Reads of a text format so far, and which contents `set` put there (counted).
    std::uint64_t textReads_ = 0;
    std::uint64_t contents_ = 0;
    // Who read which contents when, and what that makes of a paste.
    WaylandClipboardReads reads_;
    std::map<wl_callback*, std::uint64_t> syncs_;
    std::uint64_t syncsSent_ = 0;
    std::uint64_t syncsDone_ = 0;
};

const zwlr_data_control_device_v1_listener DataControlClipboard::kDeviceListener{
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        self(data)->onDataOffer(offer);
    },
    [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        self(data)->onSelection(offer);
    },
    [](void* data, zwlr_data_control_device_v1*) { self(data)->onFinished(); },
};
const zwlr_data_control_offer_v1_listener DataControlClipboard::kOfferListener{
    [](void* data, zwlr_data_control_offer_v1* offer, const char* mimeType) {
        self(data)->onOfferFormat(offer, mimeType);
    },
};
const zwlr_data_control_source_v1_listener DataControlClipboard::kSourceListener{
    [](void* data, zwlr_data_control_source_v1* source, const char* mimeType, int fd) {
        self(data)->onSend(source, mimeType, fd);
    },
    [](void* data, zwlr_data_control_source_v1* source) { self(data)->onCancelled(source); },
};
const wl_callback_listener DataControlClipboard::kSyncListener{
    [](void* data, wl_callback* callback, std::uint32_t) { self(data)->onSyncDone(callback); },
};

} // namespace

ClipboardReader::Read readClipboardPipe(int fd, ClipboardReader::Milliseconds timeout, qint64 maxBytes) {
    using Read = ClipboardReader::Read;
    setNonBlocking(fd);
    const auto deadline = Clock::now() + timeout;
    Read result;
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const int left = msUntil(deadline);
        pollfd entry{fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&entry, 1, left) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            result.outcome = Read::Outcome::noAnswer;
            result.size = data.size();
            return result;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            break; // the owner closed its end (or the pipe failed): what came is all there is
        }
        data.append(buffer, n);
        if (data.size() > maxBytes) {
            result.outcome = Read::Outcome::tooLarge;
            result.size = data.size();
            return result;
        }
    }
    result.size = data.size();
    if (data.isEmpty()) {
        result.outcome = Read::Outcome::refused;
    } else {
        result.outcome = Read::Outcome::read;
        result.data = std::move(data);
    }
    return result;
}

std::unique_ptr<WaylandClipboard> makeWaylandClipboard(FocusedProcess focusedProcess) {
    const auto globals = connectWaylandGlobals(zwlr_data_control_manager_v1_interface, 1);
    if (!globals) {
        return nullptr;
    }
    return std::make_unique<DataControlClipboard>(*globals, std::move(focusedProcess));
}

} // namespace wf
