#include "Desktop/WaylandClipboard.h"
#include "Desktop/PipeReaderProcess.h"
#include "Desktop/WaylandGlobals.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QObject>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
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

// Contents on their way into a reader's pipe.
struct PendingWrite {
    int fd = -1;
    QByteArray data;
    qsizetype written = 0;
    Clock::time_point deadline;
};

// A read of the contents as text whose reader is still to be found: the
// write end of its pipe, which read it is, and of which contents.
struct TextRead {
    int fd = -1;
    std::uint64_t number = 0;
    std::uint64_t contents = 0;
};

// Processes that read the clipboard lately, looked at first when the next
// read is traced: a clipboard manager reads every new clipboard.
constexpr std::size_t kKnownReaders = 16;
// Early readers of one contents kept by process (with the processes that
// started them); more are taken as untraced.
constexpr std::size_t kEarlyReaders = 256;
// How far the processes that started a reader are followed back.
constexpr std::size_t kStarters = 16;
// Focused windows' processes kept for one watch: the focus does not go round
// more often within one paste.
constexpr std::size_t kFocusedProcesses = 4;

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
    // read's reader is looked up by the read end of its pipe (see onSend).
    // Where the compositor names the focused window's process, that process
    // is the target (see byFocusedProcess). Else a read after the shortcut
    // by a process that did not read these contents before is the target's.
    // A process that read them before the shortcut, or started one that did
    // (a clipboard manager, which reads every new clipboard and may read it
    // again at any time, itself or through a helper), is not told apart from
    // the target reading: its read counts as one of unknown origin. A read
    // whose process was not found is the target's only while nothing else
    // read these contents before, and so is every read while an early read's
    // process was not found.
    void watch(std::function<void(Reader)> onRead) override {
        {
            std::lock_guard lock(mutex_);
            watchedFrom_ = textReads_;
            watchedContents_ = contents_;
            othersRead_ = textReadsOfSource_ > 0;
        }
        focusedProcesses_.clear();
        if (const auto focused = focusedProcess_ ? focusedProcess_() : std::nullopt) {
            focusedProcesses_.push_back(*focused);
        }
        onRead_ = std::move(onRead);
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
                fds.push_back({write.fd, POLLOUT, 0});
                next = std::min(next, write.deadline);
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
        for (const PendingWrite& write : writes_) {
            ::close(write.fd);
        }
        writes_.clear();
    }

    // Finds the process of each text read that came since the last call and
    // reports the read to the GUI thread. It runs before any of their data is
    // written: the reader is then still waiting on the read end of its pipe.
    // The search is outside the lock (it takes a few milliseconds, at most
    // twice pipeReaderProcess's limit), on this thread only.
    void traceReaders() {
        for (const TextRead& read : traces_) {
            std::optional<pid_t> reader = pipeReaderProcess(read.fd, knownReaders_);
            // A reader that hands its end to a program it starts (wl-paste
            // --watch) may have moved it while the search ran: once more.
            if (!reader && !pipeReaderGone(read.fd)) {
                reader = pipeReaderProcess(read.fd, knownReaders_);
            }
            if (reader) {
                std::erase(knownReaders_, *reader);
                knownReaders_.insert(knownReaders_.begin(), *reader);
                if (knownReaders_.size() > kKnownReaders) {
                    knownReaders_.pop_back();
                }
            }
            // A reader that closed its end before the data went out got
            // nothing, and cannot read through that pipe any more: no read.
            if (!reader && pipeReaderGone(read.fd)) {
                continue;
            }
            // A manager may read through a helper it started (wl-paste
            // --watch) and later itself: the processes that started a reader
            // count as having read with it.
            std::vector<pid_t> starters;
            for (pid_t child = reader.value_or(0); child > 0 && starters.size() < kStarters;) {
                const pid_t parent = parentProcess(child).value_or(0);
                if (parent > 0) {
                    starters.push_back(parent);
                }
                child = parent;
            }
            {
                std::lock_guard lock(mutex_);
                if (read.contents == contents_) {
                    if (!reader ||
                        (firstReadBy_.size() >= kEarlyReaders && !firstReadBy_.contains(*reader))) {
                        firstUntracedRead_ = firstUntracedRead_ == 0 ? read.number : firstUntracedRead_;
                    } else {
                        firstReadBy_.try_emplace(*reader, read.number);
                        for (const pid_t starter : starters) {
                            firstReadBy_.try_emplace(starter, read.number);
                        }
                    }
                }
            }
            QMetaObject::invokeMethod(
                context_.get(),
                [this, number = read.number, reader] {
                    std::optional<Reader> told;
                    {
                        std::lock_guard lock(mutex_);
                        if (onRead_ && number > watchedFrom_) {
                            told = readerOf(reader);
                        }
                    }
                    if (told && reader) {
                        told = byFocusedProcess(*reader, *told);
                    }
                    if (onRead_ && told) {
                        onRead_(*told);
                    }
                },
                Qt::QueuedConnection);
        }
        traces_.clear();
    }

    // Who a read after the shortcut was, by its process `reader`; with `mutex_` held.
    Reader readerOf(std::optional<pid_t> reader) const {
        const bool untracedBefore = firstUntracedRead_ != 0 && firstUntracedRead_ <= watchedFrom_;
        if (reader && watchedContents_ == contents_ && !untracedBefore) {
            const auto found = firstReadBy_.find(*reader);
            return found != firstReadBy_.end() && found->second <= watchedFrom_ ? Reader::unknown
                                                                                : Reader::target;
        }
        return othersRead_ ? Reader::unknown : Reader::target;
    }

    // Who a read by process `reader` after the shortcut was, where the
    // compositor names the focused window's process: the target when the
    // read is that process's, none (no fetch) when another process's.
    // `otherwise` where the compositor names none. A read by another process
    // asks again: KWin reports a change of the active window only after it
    // happened. GUI thread only.
    std::optional<Reader> byFocusedProcess(pid_t reader, Reader otherwise) {
        const auto named = [&] {
            return std::ranges::find(focusedProcesses_, reader) != focusedProcesses_.end();
        };
        if (!focusedProcess_) {
            return otherwise;
        }
        if (named()) {
            return Reader::target;
        }
        const auto now = focusedProcess_();
        if (now && std::ranges::find(focusedProcesses_, *now) == focusedProcesses_.end() &&
            focusedProcesses_.size() < kFocusedProcesses) {
            focusedProcesses_.push_back(*now);
        }
        if (named()) {
            return Reader::target;
        }
        return focusedProcesses_.empty() ? std::optional<Reader>(otherwise) : std::nullopt;
    }

    void serveWrites(const std::vector<pollfd>& fds) {
        const auto now = Clock::now();
        std::vector<PendingWrite> open;
        for (std::size_t i = 0; i < writes_.size(); ++i) {
            PendingWrite& write = writes_[i];
            // Writes added while dispatching have no poll entry yet.
            const bool polled = i + 2 < fds.size() && fds[i + 2].fd == write.fd;
            const short events = polled ? fds[i + 2].revents : short{0};
            bool done = now >= write.deadline;
            if (!done && events != 0) {
                const ssize_t n = ::write(write.fd, write.data.constData() + write.written,
                                          static_cast<std::size_t>(write.data.size() - write.written));
                if (n > 0) {
                    write.written += n;
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    done = true;
                    if (errno == EPIPE) {
                        const timespec none{};
                        sigtimedwait(&pipeSignalSet(), nullptr, &none);
                    }
                }
                done = done || write.written >= write.data.size();
            }
            if (done) {
                ::close(write.fd);
            } else {
                open.push_back(std::move(write));
            }
        }
        writes_ = std::move(open);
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
        textReadsOfSource_ = 0;
        ++contents_;
        firstReadBy_.clear();
        firstUntracedRead_ = 0;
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
        writes_.push_back({fd, found->data, 0, Clock::now() + kServeLimit});
        // The concealed marker, or another format beside the text, is no fetch of it.
        if (!found->mimeType.startsWith(QStringLiteral("text/plain")) &&
            found->mimeType != QStringLiteral("UTF8_STRING") && found->mimeType != QStringLiteral("STRING") &&
            found->mimeType != QStringLiteral("TEXT")) {
            return;
        }
        // Its process is looked up once the events at hand are handled,
        // before the data goes out (traceReaders).
        traces_.push_back({fd, ++textReads_, contents_});
        ++textReadsOfSource_;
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
    // The processes the compositor named focused since the watch began; GUI thread only.
    std::vector<std::int64_t> focusedProcesses_;
    int wakeFd_;
    std::thread thread_;
    std::vector<PendingWrite> writes_; // the connection's thread only
    std::vector<TextRead> traces_;     // the connection's thread only
    std::vector<pid_t> knownReaders_;  // the connection's thread only; the latest first

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool broken_ = false;
    std::map<zwlr_data_control_offer_v1*, QStringList> announced_;
    zwlr_data_control_offer_v1* selection_ = nullptr;
    QStringList selectionFormats_;
    zwlr_data_control_source_v1* source_ = nullptr;
    std::vector<Format> served_;
    bool sourceLive_ = false;
    // Reads of a text format: all so far, those of the current contents, and
    // where the watch began.
    std::uint64_t textReads_ = 0;
    std::uint64_t textReadsOfSource_ = 0;
    std::uint64_t watchedFrom_ = 0;
    bool othersRead_ = false;
    // Which contents `set` put there (counted), and which were there when
    // the watch began.
    std::uint64_t contents_ = 0;
    std::uint64_t watchedContents_ = 0;
    // Of the current contents: each reading process's first text read (also
    // of the processes that started it), and the first text read whose
    // process was not found (0: none).
    std::map<pid_t, std::uint64_t> firstReadBy_;
    std::uint64_t firstUntracedRead_ = 0;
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
