#include "Injection/TextInjector.h"

#include "Desktop/DisplaySession.h"
#include "Desktop/FrontmostApplication.h"
#include "Desktop/X11OwnWindows.h"
#include "Injection/TerminalTargets.h"
#include "Logging/AppLog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <atomic>
#include <future>
#include <mutex>

namespace wf {

namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;

std::mutex& shutdownLock() {
    static std::mutex lock;
    return lock;
}
bool& shutdownFlag() {
    static bool flag = false;
    return flag;
}

using Read = ClipboardReader::Read;
using Clock = std::chrono::steady_clock;

// The clipboard this process owns: its data is at hand, no request leaves
// the process.
class MimeDataReader final : public ClipboardReader {
public:
    explicit MimeDataReader(const QMimeData* data)
        : data_(data) {}

    Listing formats(Milliseconds) override {
        Listing listing;
        if (data_ != nullptr) {
            listing.outcome = Listing::Outcome::listed;
            listing.names = data_->formats();
        }
        return listing;
    }

    Read read(const QString& format, Milliseconds, qint64 maxBytes) override {
        Read result;
        const QByteArray bytes = data_ != nullptr ? data_->data(format) : QByteArray();
        result.size = bytes.size();
        if (bytes.isNull()) {
            result.outcome = Read::Outcome::refused;
        } else if (bytes.size() > maxBytes) {
            result.outcome = Read::Outcome::tooLarge;
        } else {
            result.outcome = Read::Outcome::read;
            result.data = bytes;
        }
        return result;
    }

private:
    const QMimeData* data_;
};

// The names under which an owner offers plain text, best first. STRING is Latin-1.
const QStringList& textFormats() {
    static const QStringList names{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"),
                                   QStringLiteral("text/plain"), QStringLiteral("STRING")};
    return names;
}

// Requests of the selection protocol itself, never data.
bool isProtocolTarget(const QString& name) {
    static const QStringList names{QStringLiteral("TARGETS"),        QStringLiteral("MULTIPLE"),
                                   QStringLiteral("TIMESTAMP"),      QStringLiteral("SAVE_TARGETS"),
                                   QStringLiteral("DELETE"),         QStringLiteral("INSERT_SELECTION"),
                                   QStringLiteral("INSERT_PROPERTY")};
    return names.contains(name);
}

// The formats a restore needs, in the order they are read: the text and its
// concealed marker first, the image (the slowest to produce) last.
QStringList wantedFormats(const QStringList& offered) {
    QStringList wanted;
    for (const QString& name : textFormats()) {
        if (offered.contains(name)) {
            wanted.append(name);
            break;
        }
    }
    // Concealed content (a password manager's) must stay concealed when it comes back.
    for (const auto& marker : TextInjector::concealedMarkers) {
        if (offered.contains(QLatin1String(marker.format))) {
            wanted.append(QString::fromLatin1(marker.format));
        }
    }
    for (const char* name : {"text/html", "text/uri-list"}) {
        if (offered.contains(QLatin1String(name))) {
            wanted.append(QString::fromLatin1(name));
        }
    }
    if (offered.contains(QStringLiteral("image/png"))) {
        wanted.append(QStringLiteral("image/png"));
    } else if (const auto image =
                   std::find_if(offered.begin(), offered.end(),
                                [](const QString& n) { return n.startsWith(QStringLiteral("image/")); });
               image != offered.end()) {
        wanted.append(*image);
    }
    return wanted;
}

} // namespace

struct TextInjector::Job {
    QString text;
    int restoreWaitMs = 0;
    bool viaHIDTap = false;
    std::optional<QString> targetBundleID;
    PastedCallback onPasted;
    Completion completion;
    Outcome outcome = Outcome::notPasted;
    std::unique_ptr<QMimeData> saved;
    // Nothing of the clipboard's previous contents could be read in time:
    // there is nothing to put back, and clearing would not bring it back.
    bool savedUnread = false;
    // Some of it could be read in time, not all: what was read comes back.
    bool savedPartial = false;
    // Its owner did not answer in time (else it answered, and nothing could be kept).
    bool savedTimedOut = false;
    const QMimeData* written = nullptr; // owned by the clipboard; compared, never read
    // A window nobody named: the text also went to the primary selection,
    // which comes back like the clipboard.
    bool withPrimary = false;
    std::optional<Snapshot> savedPrimary;
    const QMimeData* writtenPrimary = nullptr;
    // The target is a native Wayland window, and the compositor's own
    // clipboard carries the text.
    bool viaWayland = false;
    // The shortcut for the focused window, and where the text goes for it:
    // the clipboard, or the primary selection for Shift+Insert.
    PasteShortcut shortcut = PasteShortcut::ctrlV;
    QClipboard::Mode mode = QClipboard::Clipboard;
    long long pasteCount = 0;
    std::chrono::steady_clock::time_point postedAt;
    // What ended the wait before the restore, for the log: "wait" (the
    // restore wait after the shortcut), "fetch" (the restore wait after the
    // target fetched the text), "fetch-limit", "clipboard-lost" or "shutdown".
    QString restoreTrigger = QStringLiteral("wait");
    // The route's opening notice is shown for this paste.
    bool noticeShown = false;
    // What was on the clipboard (and the primary selection), being read on a
    // thread of its own.
    std::future<std::pair<Snapshot, std::optional<Snapshot>>> pendingSnapshot;
    // What `windowClass` named when the paste started: the window it is for.
    std::optional<QString> frontClass;
    // The name the paste goes by: `frontClass`, or the target named when the
    // dictation began where nothing names windows.
    std::optional<QString> targetName;
    // The compositor has yet to take the text written to the X11 clipboard
    // as its own (GNOME's, for a native window).
    bool awaitingTake = false;
};

TextInjector::TextInjector(QClipboard* clipboard, std::shared_ptr<PasteKeystroke> keystroke,
                           std::function<std::optional<QString>()> windowClass, QObject* parent)
    : QObject(parent)
    , clipboard_(clipboard)
    , keystroke_(std::move(keystroke))
    , windowClass_(std::move(windowClass))
    , fetchWatch_(makeX11ClipboardFetchWatch())
    , waitTimer_(new QTimer(this)) {
    waitTimer_->setInterval(waitSliceMs);
    connect(waitTimer_, &QTimer::timeout, this, [this] {
        waitRemainingMs_ -= waitSliceMs;
        if (isShuttingDown()) {
            waitTimer_->stop();
            waitEndsEarly_ = nullptr;
            std::exchange(waitThen_, {})(false);
        } else if (waitRemainingMs_ <= 0 || (awaitingFetch_ && !clipboardStillOurs()) ||
                   (waitEndsEarly_ && waitEndsEarly_())) {
            // Once another program has taken the clipboard, no fetch of our text can come.
            waitTimer_->stop();
            waitEndsEarly_ = nullptr;
            std::exchange(waitThen_, {})(true);
        }
    });
    if (clipboard_) {
        connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) {
                ++changeCount_;
            }
        });
    }
}

TextInjector::~TextInjector() = default;

void TextInjector::useWaylandClipboard(std::unique_ptr<WaylandClipboard> clipboard,
                                       std::function<bool()> nativeWindowFocused) {
    waylandClipboard_ = std::move(clipboard);
    nativeWindowFocused_ = std::move(nativeWindowFocused);
}

void TextInjector::beginShutdown() {
    std::lock_guard lock(shutdownLock());
    shutdownFlag() = true;
}

bool TextInjector::isShuttingDown() {
    std::lock_guard lock(shutdownLock());
    return shutdownFlag();
}

TextInjector::Snapshot TextInjector::boundedSnapshot(ClipboardReader& reader, const SnapshotLimits& limits) {
    Snapshot snapshot;
    snapshot.data = std::make_unique<QMimeData>();
    const auto start = Clock::now();
    const auto deadline = start + limits.total;
    const auto timeLeft = [&deadline] {
        return std::max(ClipboardReader::Milliseconds{0},
                        std::chrono::duration_cast<ClipboardReader::Milliseconds>(deadline - Clock::now()));
    };
    const auto finish = [&snapshot, start]() -> Snapshot {
        snapshot.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return std::move(snapshot);
    };
    const ClipboardReader::Listing offered = reader.formats(limits.total);
    switch (offered.outcome) {
    case ClipboardReader::Listing::Outcome::listed:
        break;
    case ClipboardReader::Listing::Outcome::noOwner:
        return finish();
    case ClipboardReader::Listing::Outcome::noAnswer:
        snapshot.stalled = true;
        snapshot.timedOut = true;
        AppLog::systemLog(
            Category::inject, Level::notice,
            QStringLiteral("clipboard snapshot: the owner did not list its formats within %1 ms")
                .arg(limits.total.count()));
        return finish();
    case ClipboardReader::Listing::Outcome::refused:
        // Every owner must be able to list its formats; one that does not
        // may still hold data that nobody can read now.
        snapshot.stalled = true;
        snapshot.listRefused = true;
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("clipboard snapshot: the owner refused to list its formats"));
        return finish();
    }
    snapshot.offered = static_cast<int>(offered.names.size());
    const QStringList wanted = wantedFormats(offered.names);
    QString stopReason;
    qint64 used = 0;
    for (const QString& format : wanted) {
        const ClipboardReader::Milliseconds left = timeLeft();
        if (stopReason.isEmpty() && left.count() <= 0) {
            stopReason = QStringLiteral("no time left");
            snapshot.stalled = true;
            snapshot.timedOut = true;
        }
        if (!stopReason.isEmpty()) {
            snapshot.leftOut.append(format + QStringLiteral(" (") + stopReason + QLatin1Char(')'));
            continue;
        }
        const Read read = reader.read(format, left, limits.maxBytes - used);
        switch (read.outcome) {
        case Read::Outcome::read:
            used += read.data.size();
            if (textFormats().contains(format)) {
                snapshot.data->setData(
                    QStringLiteral("text/plain"),
                    format == QStringLiteral("STRING") ? QString::fromLatin1(read.data).toUtf8() : read.data);
            } else {
                snapshot.data->setData(format, read.data);
            }
            break;
        case Read::Outcome::noAnswer:
            snapshot.leftOut.append(format + QStringLiteral(" (no answer within %1 ms)").arg(left.count()));
            stopReason = QStringLiteral("owner not answering");
            snapshot.stalled = true;
            snapshot.timedOut = true;
            break;
        case Read::Outcome::tooLarge:
            snapshot.leftOut.append(format + QStringLiteral(" (%1 bytes, over the limit)").arg(read.size));
            break;
        case Read::Outcome::refused:
            snapshot.leftOut.append(format + QStringLiteral(" (no data)"));
            break;
        }
    }
    const bool haveText = snapshot.data->hasFormat(QStringLiteral("text/plain"));
    bool offersContent = false;
    for (const QString& format : offered.names) {
        offersContent = offersContent || !isProtocolTarget(format);
        const bool textAlias =
            haveText && (textFormats().contains(format) || format == QStringLiteral("TEXT") ||
                         format == QStringLiteral("COMPOUND_TEXT"));
        if (!wanted.contains(format) && !isProtocolTarget(format) && !textAlias) {
            snapshot.leftOut.append(format);
        }
    }
    if (offersContent && snapshot.data->formats().isEmpty()) {
        // Something was on the clipboard and none of it could be kept: it was
        // not empty, and a restore must not make it so.
        snapshot.stalled = true;
    }
    return finish();
}

bool TextInjector::owns(QClipboard::Mode mode) const {
    return mode == QClipboard::Selection ? clipboard_->ownsSelection() : clipboard_->ownsClipboard();
}

TextInjector::SnapshotPlan TextInjector::planSnapshot(QClipboard::Mode mode) {
    SnapshotPlan plan;
    const bool primary = mode == QClipboard::Selection;
    std::unique_ptr<ClipboardReader>& foreign = primary ? foreignPrimary_ : foreignClipboard_;
    if (!owns(mode) && !foreign && QGuiApplication::platformName() == QStringLiteral("xcb")) {
        foreign = makeX11ClipboardReader(primary ? X11Selection::primary : X11Selection::clipboard);
    }
    if (!owns(mode) && foreign) {
        plan.reader = foreign.get();
        plan.wayland = primary ? nullptr : waylandClipboard_.get();
        return plan;
    }
    if (!primary && waylandClipboard_ && clipboard_->ownsClipboard()) {
        // Xwayland leaves the X11 clipboard with this process when a native
        // program empties the compositor's clipboard: what this process holds
        // there is then no longer what the user has, and putting it back
        // would bring back text the user had cleared. The compositor's
        // clipboard says which it is (its list of formats, no data).
        if (waylandClipboard_->formats(ClipboardReader::Milliseconds{snapshotLimitMs}).outcome ==
            ClipboardReader::Listing::Outcome::noOwner) {
            AppLog::systemLog(Category::inject, Level::info,
                              QStringLiteral("clipboard snapshot: the compositor's clipboard is empty; the "
                                             "X11 clipboard this process still holds is left out"));
            Snapshot empty;
            empty.data = std::make_unique<QMimeData>();
            plan.done = std::move(empty);
            return plan;
        }
    }
    // Our own data, or a platform whose clipboard only the toolkit can read.
    MimeDataReader own(clipboard_->mimeData(mode));
    plan.done = boundedSnapshot(own, SnapshotLimits{});
    return plan;
}

TextInjector::Snapshot TextInjector::runPlan(SnapshotPlan plan, Clock::time_point deadline) {
    if (plan.done) {
        return std::move(*plan.done);
    }
    const auto left = [deadline] {
        return std::max(ClipboardReader::Milliseconds{0},
                        std::chrono::duration_cast<ClipboardReader::Milliseconds>(deadline - Clock::now()));
    };
    SnapshotLimits limits;
    limits.total = left();
    Snapshot snapshot = boundedSnapshot(*plan.reader, limits);
    if (snapshot.listRefused && plan.wayland != nullptr &&
        plan.wayland->formats(left()).outcome == ClipboardReader::Listing::Outcome::noOwner) {
        // Xwayland's bridge owns the X11 clipboard and lists nothing when a
        // native program emptied the compositor's clipboard (KWin's): it is
        // empty, and comes back empty.
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("clipboard snapshot: the X11 owner listed nothing and the "
                                         "compositor's clipboard is empty; it counts as empty"));
        snapshot.stalled = false;
        snapshot.listRefused = false;
    }
    return snapshot;
}

QString TextInjector::unreadClipboardNotice() {
    return QStringLiteral(
        "Die Zwischenablage enthält jetzt das Diktat: Das Programm, dem ihr bisheriger Inhalt gehörte, hat "
        "nicht rechtzeitig geantwortet, daher konnte er nicht wiederhergestellt werden.");
}

QString TextInjector::unkeptClipboardNotice() {
    return QStringLiteral("Die Zwischenablage enthält jetzt das Diktat: Ihr bisheriger Inhalt ließ sich "
                          "nicht sichern (zu groß, in einem nicht unterstützten Format oder verweigert), "
                          "daher konnte er nicht wiederhergestellt werden.");
}

QString TextInjector::unreadSelectionNotice() {
    return QStringLiteral("Die Auswahl (Einfügen mit der mittleren Maustaste) enthält jetzt das Diktat: Ihr "
                          "bisheriger Inhalt ließ sich nicht sichern.");
}

QString TextInjector::partialClipboardNotice() {
    return QStringLiteral(
        "Die Zwischenablage wurde nur zum Teil wiederhergestellt: Das Programm, dem ihr bisheriger Inhalt "
        "gehörte, hat nicht alle Formate rechtzeitig geliefert.");
}

bool TextInjector::compositorGuardsClipboard() {
    return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

QString TextInjector::snapshotState(const Snapshot& snapshot) {
    if (!snapshot.stalled) {
        return QStringLiteral("complete");
    }
    return snapshot.data && !snapshot.data->formats().isEmpty() ? QStringLiteral("partial")
                                                                : QStringLiteral("unread");
}

QString TextInjector::snapshotKind(const QMimeData& data) {
    if (data.formats().isEmpty()) {
        return QStringLiteral("empty");
    }
    return data.hasText() ? QStringLiteral("text") : QStringLiteral("other");
}

qint64 TextInjector::totalBytes(const QMimeData& data) {
    qint64 total = 0;
    for (const QString& format : data.formats()) {
        total += data.data(format).size();
    }
    return total;
}

std::vector<WaylandClipboard::Format> TextInjector::waylandFormats(const QMimeData& data) {
    std::vector<WaylandClipboard::Format> formats;
    const QString text = QStringLiteral("text/plain");
    if (data.hasFormat(text)) {
        const QByteArray utf8 = data.data(text);
        for (const char* name : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT"}) {
            formats.push_back({QString::fromLatin1(name), utf8});
        }
        formats.push_back({QStringLiteral("STRING"), QString::fromUtf8(utf8).toLatin1()});
    }
    for (const QString& format : data.formats()) {
        if (format != text) {
            formats.push_back({format, data.data(format)});
        }
    }
    return formats;
}

std::unique_ptr<QMimeData> TextInjector::makeConcealedItem(const QString& text) {
    auto item = std::make_unique<QMimeData>();
    item->setText(text);
    for (const auto& marker : concealedMarkers) {
        item->setData(QString::fromLatin1(marker.format), QByteArray(marker.value));
    }
    return item;
}

void TextInjector::inject(const QString& text, int restoreWaitMs, bool viaHIDTap,
                          const std::optional<QString>& targetBundleID, PastedCallback onPasted,
                          Completion completion) {
    auto job = std::make_unique<Job>();
    job->text = text;
    job->restoreWaitMs = restoreWaitMs;
    job->viaHIDTap = viaHIDTap;
    job->targetBundleID = targetBundleID;
    job->onPasted = std::move(onPasted);
    job->completion = std::move(completion);
    queue_.push_back(std::move(job));
    // The work runs later, never inside the caller's turn.
    QTimer::singleShot(0, this, &TextInjector::startNext);
}

void TextInjector::startNext() {
    if (current_ || queue_.empty()) {
        return;
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    runJob();
}

void TextInjector::runJob() {
    Job& job = *current_;
    if (isShuttingDown() || !clipboard_) {
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("inject skipped: shutdown in progress"));
        finishJob();
        return;
    }
    if (sessionOwnWindowFocused()) {
        // The shortcut would reach this application's own window (its list,
        // its buttons), which takes no dictation this way.
        skipBeforeWrite(Outcome::ownWindowFocused,
                        QStringLiteral("paste skipped: a window of this application has the focus"),
                        QStringLiteral("own-window"));
        return;
    }
    job.viaWayland = waylandClipboard_ && nativeWindowFocused_ && nativeWindowFocused_();
    if (!job.viaWayland && compositorGuardsClipboard()) {
        // The compositor takes the clipboard only from the window that has
        // the focus: the write would be refused and the shortcut would paste
        // whatever the clipboard holds instead. Nothing is written.
        skipBeforeWrite(Outcome::clipboardRefused,
                        QStringLiteral("paste skipped: the compositor takes no clipboard write from a window "
                                       "without the focus (platform %1)")
                            .arg(QGuiApplication::platformName()),
                        QStringLiteral("clipboard-refused"));
        return;
    }
    // What names the window at the moment of the paste decides; the name the
    // target had when the dictation began only where nothing can name it now:
    // the focus may have moved since, to a terminal nothing names.
    job.frontClass = windowClass_ ? windowClass_() : std::nullopt;
    job.targetName = windowClass_ ? job.frontClass : job.targetBundleID;
    const std::optional<QString>& windowClass = job.targetName;
    if (!windowClass || windowClass->isEmpty()) {
        // Nobody named the window: a terminal takes Ctrl+V as a control
        // character, xterm pastes nothing but the primary selection. Editors,
        // browsers and terminals all paste with Shift+Insert, from the
        // clipboard or from the primary selection; both get the text.
        if (job.viaWayland || !clipboard_->supportsSelection()) {
            // The compositor's primary selection is not at hand here.
            skipBeforeWrite(Outcome::targetUnnamed,
                            QStringLiteral("paste skipped: nothing names the focused window, and without the "
                                           "primary selection no shortcut suits every kind of window"),
                            QStringLiteral("target-unnamed"));
            return;
        }
        job.shortcut = PasteShortcut::shiftInsert;
        job.withPrimary = true;
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("nothing names the focused window: the text goes to the clipboard "
                                         "and the primary selection, pasted with Shift+Insert"));
    } else {
        job.shortcut = TerminalTargets::shortcutFor(windowClass);
    }
    if (job.shortcut == PasteShortcut::shiftInsert && job.viaWayland) {
        // A native window of these terminals pastes the clipboard like the others.
        job.shortcut = PasteShortcut::ctrlShiftV;
    }
    if (job.shortcut == PasteShortcut::shiftInsert && !job.withPrimary && clipboard_->supportsSelection()) {
        job.mode = QClipboard::Selection;
    }
    // Another program's clipboard is read on a thread of its own while the
    // GUI thread goes on: its owner may take seconds on a busy machine. The
    // compositor's clipboard may be Xwayland's copy of what this process put
    // on Xwayland's clipboard (a paste into an X11 window before, its
    // restore): reading it then asks this process through Xwayland, and the
    // toolkit answers on the GUI thread.
    SnapshotPlan plan;
    if (job.viaWayland) {
        plan.reader = waylandClipboard_.get();
    } else {
        plan = planSnapshot(job.mode);
    }
    std::optional<SnapshotPlan> primaryPlan;
    if (job.withPrimary) {
        primaryPlan = planSnapshot(QClipboard::Selection);
    }
    QThread* gui = thread();
    const auto deadline = Clock::now() + std::chrono::milliseconds(snapshotBudgetMs);
    // What was read on a worker goes to the GUI thread; its own copies live there already.
    const auto read = [gui, deadline](SnapshotPlan selection) {
        Snapshot snapshot = runPlan(std::move(selection), deadline);
        if (snapshot.data->thread() != gui) {
            snapshot.data->moveToThread(gui);
        }
        return snapshot;
    };
    job.pendingSnapshot = std::async(
        std::launch::async, [plan = std::move(plan), primaryPlan = std::move(primaryPlan), read]() mutable {
            // The selections have owners of their own, each read within the whole
            // budget: a hung clipboard owner leaves the primary selection its time.
            std::future<Snapshot> primary;
            if (primaryPlan) {
                primary = std::async(std::launch::async, read, std::move(*primaryPlan));
            }
            std::pair<Snapshot, std::optional<Snapshot>> saved{read(std::move(plan)), std::nullopt};
            if (primary.valid()) {
                saved.second = primary.get();
            }
            return saved;
        });
    // The reads end by the deadline; the wait's bound is a guard only.
    interruptibleWait(
        snapshotBudgetMs + snapshotLimitMs, [this](bool completed) { afterSnapshot(completed); },
        [this] {
            return current_->pendingSnapshot.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
}

void TextInjector::skipBeforeWrite(Outcome outcome, const QString& log, const QString& reason) {
    current_->outcome = outcome;
    AppLog::systemLog(Category::inject, Level::notice, log);
    AppLog::fileSink::inject(QStringLiteral("paste skipped"), QStringLiteral("inject.skipped"),
                             {{QStringLiteral("reason"), reason}});
    finishJob();
}

void TextInjector::afterSnapshot(bool completed) {
    auto [saved, savedPrimary] = current_->pendingSnapshot.get();
    if (!completed) {
        // Nothing of the paste is on the clipboard yet: nothing to put back.
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("inject aborted before paste: shutdown"));
        finishJob();
        return;
    }
    writeAndWait(std::move(saved), std::move(savedPrimary));
}

void TextInjector::writeAndWait(Snapshot saved, std::optional<Snapshot> savedPrimary) {
    Job& job = *current_;
    const QString state = snapshotState(saved);
    job.savedUnread = state == QStringLiteral("unread");
    job.savedPartial = state == QStringLiteral("partial");
    job.savedTimedOut = saved.timedOut;
    job.saved = std::move(saved.data);
    job.savedPrimary = std::move(savedPrimary);
    const qint64 bytes = totalBytes(*job.saved);
    if (!saved.leftOut.isEmpty()) {
        // Names and sizes only: the content is the user's.
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("clipboard snapshot left out %1 of %2 formats: %3")
                              .arg(saved.leftOut.size())
                              .arg(saved.offered)
                              .arg(saved.leftOut.join(QStringLiteral(", "))));
    }

    auto item = makeConcealedItem(job.text);
    if (job.viaWayland) {
        if (!waylandClipboard_->set(waylandFormats(*item), ClipboardReader::Milliseconds{snapshotLimitMs})) {
            // Nothing of ours is on the clipboard: the shortcut would paste whatever is.
            job.saved.reset();
            skipBeforeWrite(Outcome::clipboardRefused,
                            QStringLiteral("paste skipped: the compositor did not take the text onto its "
                                           "clipboard (data control)"),
                            QStringLiteral("clipboard-refused"));
            return;
        }
    } else {
        if (job.withPrimary) {
            // Written first: a compositor that takes both from Xwayland has
            // taken this one by the time it took the clipboard.
            auto primary = makeConcealedItem(job.text);
            job.writtenPrimary = primary.get();
            clipboard_->setMimeData(primary.release(), QClipboard::Selection);
        }
        job.written = item.get();
        clipboard_->setMimeData(item.release(), job.mode);
        // (A compositor with a clipboard of its own for programs without
        // the focus got the text there instead when a native window is the target.)
        job.awaitingTake = fetchWatch_ && !waylandClipboard_ && fetchWatch_->watchCompositorTake([this] {
            if (current_) {
                current_->awaitingTake = false;
            }
        });
    }
    job.pasteCount = changeCount_;

    if (job.viaWayland) {
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("paste through the compositor's clipboard: a native Wayland window "
                                         "has the focus"));
    }
    const QString tap = job.viaHIDTap ? QStringLiteral("hid") : QStringLiteral("session");
    QString target = job.targetName.value_or(QString());
    if (target.isEmpty()) {
        target = QStringLiteral("unknown");
    }
    const auto length = job.text.toUcs4().size();
    AppLog::systemLog(Category::inject, Level::info,
                      QStringLiteral("inject begin len=%1 snap=%2 cc=%3 wait=%4 tap=%5")
                          .arg(length)
                          .arg(bytes)
                          .arg(job.pasteCount)
                          .arg(job.restoreWaitMs)
                          .arg(tap));
    AppLog::fileSink::inject(QStringLiteral("inject begin"), QStringLiteral("inject.begin"),
                             {{QStringLiteral("len"), QString::number(length)},
                              {QStringLiteral("wait"), QString::number(job.restoreWaitMs)},
                              {QStringLiteral("tap"), tap},
                              {QStringLiteral("target"), target},
                              {QStringLiteral("snapshot"), snapshotKind(*job.saved)},
                              {QStringLiteral("snapshotState"), state},
                              {QStringLiteral("snapshotMs"), QString::number(saved.took.count())}});
    interruptibleWait(prePasteWaitMs, [this](bool completed) { afterPrePasteWait(completed); });
}

void TextInjector::afterPrePasteWait(bool completed) {
    if (!completed) {
        abortBeforePaste();
        return;
    }
    if (!selectionsStillOurs()) {
        skipTakenClipboard();
        return;
    }
    if (current_->awaitingTake) {
        // The compositor offers its native windows the clipboard it had until
        // it has taken this one: a shortcut sent before would paste that.
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("paste waits up to %1 ms for the compositor to take the clipboard")
                              .arg(compositorTakeLimitMs));
        interruptibleWait(
            compositorTakeLimitMs, [this](bool waited) { afterCompositorTakeWait(waited); },
            [this] { return !current_->awaitingTake; });
        return;
    }
    if (!keystroke_) {
        interruptibleWait(current_->restoreWaitMs, [this](bool waited) { afterRestoreWait(waited); });
        return;
    }
    keystroke_->prepare();
    if (keystroke_->state() == PasteKeystrokeState::opening) {
        const auto limit = keystroke_->openingLimit();
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("paste waits up to %1 ms for the %2 route to open")
                              .arg(limit.count())
                              .arg(keystroke_->backendName()));
        if (const QString notice = keystroke_->openingNotice(); !notice.isEmpty() && openingNotice_) {
            current_->noticeShown = true;
            openingNotice_(notice);
        }
        interruptibleWait(
            static_cast<int>(limit.count()), [this](bool completed) { afterKeystrokeWait(completed); },
            [this] { return keystroke_->state() != PasteKeystrokeState::opening; });
        return;
    }
    checkAndPost();
}

void TextInjector::afterCompositorTakeWait(bool completed) {
    if (std::exchange(current_->awaitingTake, false)) {
        fetchWatch_->watchCompositorTake({});
        if (completed) {
            // The compositor's native windows would paste what it had before:
            // another program's contents, never this text.
            current_->outcome = Outcome::clipboardRefused;
            current_->restoreTrigger = QStringLiteral("not-taken");
            AppLog::systemLog(
                Category::inject, Level::notice,
                QStringLiteral("paste not sent: the compositor did not take the clipboard within "
                               "%1 ms")
                    .arg(compositorTakeLimitMs));
            afterRestoreWait(true);
            return;
        }
    }
    afterPrePasteWait(completed);
}

void TextInjector::afterKeystrokeWait(bool completed) {
    if (std::exchange(current_->noticeShown, false) && openingNotice_) {
        openingNotice_(QString());
    }
    const std::optional<QString> front = current_->frontClass;
    if (completed && front && keystroke_->state() == PasteKeystrokeState::ready && windowClass_() != front) {
        // The desktop asked its user in a dialog of its own, which held the
        // keyboard. On a busy machine GNOME's terminal now and then got
        // nothing from a shortcut sent the moment the dialog was answered;
        // held until the desktop names the window the paste is for again,
        // it arrived every time. That is what the shortcut waits for.
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("paste waits up to %1 ms for the target to have the keyboard again")
                              .arg(focusReturnLimitMs));
        interruptibleWait(
            focusReturnLimitMs, [this](bool waited) { afterFocusReturnWait(waited); },
            [this, front] { return windowClass_() == front; });
        return;
    }
    afterFocusReturnWait(completed);
}

void TextInjector::afterFocusReturnWait(bool completed) {
    if (!completed) {
        abortBeforePaste();
    } else if (!selectionsStillOurs()) {
        skipTakenClipboard();
    } else {
        checkAndPost();
    }
}

void TextInjector::abortBeforePaste() {
    if (clipboardStillOurs()) {
        restoreSaved();
    }
    restorePrimary();
    AppLog::systemLog(Category::inject, Level::notice,
                      QStringLiteral("inject aborted before paste: shutdown"));
    finishJob();
}

void TextInjector::skipTakenClipboard() {
    Job& job = *current_;
    if (clipboardStillOurs() && serverSaysOurs(job.mode)) {
        // Only the primary selection changed hands (the user selected text
        // meanwhile, or a field selected its text on getting the focus back):
        // a window nobody named may paste that selection with Shift+Insert.
        // No shortcut goes out, and the clipboard, still ours, gets the
        // user's contents back.
        markUnpasted(Outcome::targetUnnamed, QStringLiteral("not-sent"),
                     QStringLiteral("paste not sent: the primary selection changed hands before the paste, "
                                    "and the window nothing names may paste it"));
        afterRestoreWait(true);
        return;
    }
    // Another program (or this one) wrote to the clipboard during the
    // wait: the shortcut would paste that into the target. The saved
    // contents stay away too; the newer ones win.
    job.outcome = Outcome::clipboardTaken;
    job.saved.reset();
    restorePrimary();
    AppLog::systemLog(Category::inject, Level::notice,
                      QStringLiteral("paste skipped: clipboard taken before the paste (cc now %1, we set %2)")
                          .arg(changeCount_)
                          .arg(job.pasteCount));
    AppLog::fileSink::inject(QStringLiteral("paste skipped"), QStringLiteral("inject.skipped"),
                             {{QStringLiteral("reason"), QStringLiteral("clipboard-taken")}});
    finishJob();
}

void TextInjector::checkAndPost() {
    Job& job = *current_;
    if (sessionOwnWindowFocused()) {
        // The focus came to this application's window during the waits.
        job.outcome = Outcome::ownWindowFocused;
        job.restoreTrigger = QStringLiteral("not-sent");
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("paste not sent: a window of this application has the focus"));
        afterRestoreWait(true);
        return;
    }
    // A target pasting another owner's selection would get that owner's contents.
    if (!serverSaysOurs(job.mode) || (job.withPrimary && !serverSaysOurs(QClipboard::Selection))) {
        skipTakenClipboard();
        return;
    }
    postShortcut();
}

void TextInjector::postShortcut() {
    Job& job = *current_;
    const PasteKeystrokeState state = keystroke_->state();
    const bool sent = state == PasteKeystrokeState::ready && keystroke_->post(job.shortcut);
    if (!sent) {
        // Nothing (or not all of the shortcut) reached the target: the text
        // was not pasted, and the clipboard gets the user's contents back now.
        job.outcome = state == PasteKeystrokeState::ready      ? Outcome::keystrokeFailed
                      : state == PasteKeystrokeState::declined ? Outcome::keystrokeDeclined
                                                               : Outcome::keystrokeNotAllowed;
        job.restoreTrigger = QStringLiteral("not-sent");
        AppLog::systemLog(Category::inject, Level::notice,
                          state == PasteKeystrokeState::ready
                              ? QStringLiteral("paste not sent: the %1 route failed to send the shortcut")
                                    .arg(keystroke_->backendName())
                          : state == PasteKeystrokeState::declined
                              ? QStringLiteral("paste not sent: the user declined the %1 route")
                                    .arg(keystroke_->backendName())
                              : QStringLiteral("paste not sent: the %1 route did not open within %2 ms")
                                    .arg(keystroke_->backendName())
                                    .arg(keystroke_->openingLimit().count()));
        afterRestoreWait(true);
        return;
    }
    job.postedAt = std::chrono::steady_clock::now();
    job.outcome = Outcome::pasted;
    if (ClipboardFetchWatch* watch = currentFetchWatch()) {
        // The paste counts (and `onPasted` is told) once the target fetched the text.
        awaitingFetch_ = true;
        watch->watch([this] { onPasteFetched(); });
        interruptibleWait(fetchWaitLimitMs, [this](bool waited) { afterFetchWait(waited); });
        return;
    }
    if (job.onPasted) {
        job.onPasted(job.postedAt);
    }
    interruptibleWait(job.restoreWaitMs, [this](bool waited) { afterRestoreWait(waited); });
}

void TextInjector::onPasteFetched() {
    if (!awaitingFetch_ || !current_) {
        return;
    }
    awaitingFetch_ = false;
    currentFetchWatch()->stop();
    waitTimer_->stop();
    waitThen_ = nullptr;
    waitEndsEarly_ = nullptr;
    Job& job = *current_;
    job.restoreTrigger = QStringLiteral("fetch");
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - job.postedAt);
    AppLog::systemLog(Category::inject, Level::info,
                      QStringLiteral("paste target fetched the clipboard after %1 ms").arg(after.count()));
    // Told once the toolkit has answered the request (this runs before it does).
    QTimer::singleShot(0, this, [this] {
        Job& fetched = *current_;
        if (fetched.onPasted) {
            fetched.onPasted(fetched.postedAt);
        }
        // The target may ask for further formats, or take a large text in pieces.
        interruptibleWait(fetched.restoreWaitMs, [this](bool waited) { afterRestoreWait(waited); });
    });
}

void TextInjector::afterFetchWait(bool completed) {
    awaitingFetch_ = false;
    currentFetchWatch()->stop();
    Job& job = *current_;
    if (!completed) {
        // The target may still fetch the text after the shortcut it was sent:
        // the text stays where it is, and the paste does not count as made.
        markUnpasted(Outcome::notFetched, QStringLiteral("shutdown"),
                     QStringLiteral("paste target had not fetched the clipboard when the shutdown began: "
                                    "not counted as pasted, the text stays on the clipboard"));
        AppLog::fileSink::inject(QStringLiteral("inject end"), QStringLiteral("inject.end"),
                                 {{QStringLiteral("restore"), QStringLiteral("skipped-shutdown")},
                                  {QStringLiteral("trigger"), job.restoreTrigger}});
        finishJob();
        return;
    }
    if (!clipboardStillOurs()) {
        // Another owner's contents are what the target pastes from now on:
        // the shortcut brought it no text of ours.
        markUnpasted(Outcome::clipboardTaken, QStringLiteral("clipboard-lost"),
                     QStringLiteral("paste target had not fetched the clipboard when another owner took it: "
                                    "not pasted"));
    } else {
        // The target reads only from the clipboard we still own, and it never
        // did: whatever Ctrl+V did there, it was not our text.
        markUnpasted(Outcome::notFetched, QStringLiteral("fetch-limit"),
                     QStringLiteral("paste target did not fetch the clipboard within %1 ms: not pasted")
                         .arg(fetchWaitLimitMs));
    }
    afterRestoreWait(true);
}

void TextInjector::markUnpasted(Outcome outcome, const QString& trigger, const QString& log) {
    current_->outcome = outcome;
    current_->restoreTrigger = trigger;
    AppLog::systemLog(Category::inject, Level::notice, log);
}

void TextInjector::afterRestoreWait(bool completed) {
    Job& job = *current_;
    if (!completed) {
        job.restoreTrigger = QStringLiteral("shutdown");
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("restore wait shortened: shutdown"));
    }
    // Put back only what the X server, too, still names this process the
    // owner of: the toolkit learns of a newer owner later.
    const bool ours = clipboardStillOurs() && serverSaysOurs(job.mode);
    if (ours && job.savedUnread) {
        // The previous owner lost the clipboard to the paste; what it held
        // never reached us. Clearing would only add the loss of the pasted text.
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("restore skipped: the previous clipboard could not be read, the "
                                         "pasted text stays on the clipboard"));
        AppLog::fileSink::inject(QStringLiteral("inject end"), QStringLiteral("inject.end"),
                                 {{QStringLiteral("restore"), QStringLiteral("skipped-unread")},
                                  {QStringLiteral("trigger"), job.restoreTrigger}});
    } else if (ours) {
        restoreSaved();
        AppLog::systemLog(Category::inject, Level::info, QStringLiteral("inject end, restored"));
        AppLog::fileSink::inject(QStringLiteral("inject end"), QStringLiteral("inject.end"),
                                 {{QStringLiteral("restore"),
                                   job.savedPartial ? QStringLiteral("partial") : QStringLiteral("done")},
                                  {QStringLiteral("trigger"), job.restoreTrigger}});
    } else {
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("restore skipped: foreign writer (cc now %1, we set %2)")
                              .arg(changeCount_)
                              .arg(job.pasteCount));
        AppLog::fileSink::inject(QStringLiteral("inject end"), QStringLiteral("inject.end"),
                                 {{QStringLiteral("restore"), QStringLiteral("skipped-foreign-writer")},
                                  {QStringLiteral("trigger"), job.restoreTrigger}});
    }
    noticeUnrestored(ours, restorePrimary());
    finishJob();
}

void TextInjector::noticeUnrestored(bool clipboardOurs, bool selectionKeptText) {
    const Job& job = *current_;
    QStringList told;
    if (clipboardOurs && job.savedUnread) {
        told.append(job.savedTimedOut ? unreadClipboardNotice() : unkeptClipboardNotice());
    } else if (clipboardOurs && job.savedPartial) {
        told.append(partialClipboardNotice());
    }
    if (selectionKeptText) {
        told.append(unreadSelectionNotice());
    }
    if (clipboardNotice_ && !told.isEmpty()) {
        clipboardNotice_(told.join(QLatin1Char(' ')));
    }
}

void TextInjector::finishJob() {
    if (std::exchange(current_->awaitingTake, false)) {
        fetchWatch_->watchCompositorTake({});
    }
    auto job = std::move(current_);
    if (job->completion) {
        job->completion(job->outcome);
    }
    startNext();
}

void TextInjector::interruptibleWait(int ms, std::function<void(bool)> then,
                                     std::function<bool()> endsEarly) {
    if (ms <= 0 || isShuttingDown()) {
        // Like the sliced wait: true only when no shutdown has begun.
        QTimer::singleShot(0, this, [then = std::move(then)] { then(!isShuttingDown()); });
        return;
    }
    waitRemainingMs_ = ms;
    waitThen_ = std::move(then);
    waitEndsEarly_ = std::move(endsEarly);
    waitTimer_->start();
}

ClipboardFetchWatch* TextInjector::currentFetchWatch() const {
    if (current_ && current_->viaWayland) {
        return waylandClipboard_.get();
    }
    return fetchWatch_.get();
}

bool TextInjector::clipboardStillOurs() const {
    if (current_->viaWayland) {
        return waylandClipboard_->holdsOwnContents();
    }
    // Another program's write takes the X selection from us; our own later
    // write (the result sheet) replaces the object we wrote.
    return holdsWritten(current_->mode, current_->written);
}

bool TextInjector::holdsWritten(QClipboard::Mode mode, const QMimeData* written) const {
    return clipboard_ && owns(mode) && clipboard_->mimeData(mode) == written;
}

bool TextInjector::selectionsStillOurs() const {
    // A target nothing named may paste either selection: both must hold the text.
    return clipboardStillOurs() &&
           (!current_->withPrimary || holdsWritten(QClipboard::Selection, current_->writtenPrimary));
}

bool TextInjector::serverSaysOurs(QClipboard::Mode mode) const {
    // The toolkit hears of a new owner only from an event it has yet to
    // handle; the X server knows now. Unknown (no X11 display): ours.
    return current_->viaWayland ||
           x11SelectionOwnedHere(mode == QClipboard::Selection ? "PRIMARY" : "CLIPBOARD").value_or(true);
}

bool TextInjector::restorePrimary() {
    Job& job = *current_;
    if (!job.withPrimary || !holdsWritten(QClipboard::Selection, job.writtenPrimary) ||
        !serverSaysOurs(QClipboard::Selection)) {
        return false; // another program selected something since: that stays
    }
    job.writtenPrimary = nullptr;
    std::optional<Snapshot> saved = std::exchange(job.savedPrimary, std::nullopt);
    if (!saved || !saved->data || (saved->stalled && saved->data->formats().isEmpty())) {
        return true; // nothing could be read: the text stays rather than nothing
    }
    if (saved->data->formats().isEmpty()) {
        clipboard_->clear(QClipboard::Selection);
    } else {
        clipboard_->setMimeData(saved->data.release(), QClipboard::Selection);
    }
    return false;
}

void TextInjector::restoreSaved() {
    auto saved = std::move(current_->saved);
    if (current_->savedUnread) {
        return; // nothing to put back; see afterRestoreWait
    }
    if (current_->viaWayland) {
        const ClipboardReader::Milliseconds limit{snapshotLimitMs};
        if (!saved || saved->formats().isEmpty()) {
            waylandClipboard_->clear(limit);
        } else if (!waylandClipboard_->set(waylandFormats(*saved), limit)) {
            AppLog::systemLog(
                Category::inject, Level::notice,
                QStringLiteral("restore failed: the compositor did not take the saved clipboard"));
        }
        return;
    }
    if (!saved || saved->formats().isEmpty()) {
        if (waylandClipboard_) {
            // A compositor whose clipboard programs without the focus can
            // reach (wlroots, KWin) empties its own when Xwayland's owner
            // leaves; one that stayed would be handed on to native windows
            // with the selection protocol's own names (KWin offers them as
            // formats), not as an empty clipboard.
            clipboard_->clear(current_->mode);
        } else {
            // Owned with nothing in it rather than given up: a desktop that
            // keeps the contents of an owner that leaves (GNOME's compositor
            // does) would otherwise bring the pasted text back.
            clipboard_->setMimeData(new QMimeData, current_->mode);
        }
    } else {
        clipboard_->setMimeData(saved.release(), current_->mode);
    }
    current_->written = nullptr;
}

} // namespace wf
