#include "Injection/ClipboardSnapshot.h"

#include "Desktop/X11OwnWindows.h"
#include "Logging/AppLog.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include <algorithm>

namespace wf {

namespace {

using Category = AppLog::Category;
using Level = AppLog::Level;
using Read = ClipboardReader::Read;
using Clock = std::chrono::steady_clock;
using Contents = ClipboardSnapshot::Contents;
// The clipboard this process owns: its data is at hand, no request leaves
// the process.
class MimeDataReader final : public ClipboardReader {
public:
    explicit MimeDataReader(const QMimeData* data)
        : data_(data) {}

    Listing formats(Milliseconds) override {
        Listing listing;
        // Our own clipboard with nothing in it is an empty one.
        if (data_ != nullptr && !data_->formats().isEmpty()) {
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
    for (const auto& marker : ClipboardSnapshot::concealedMarkers) {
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

// Whether the snapshot ends with what the owner's answer to the request for
// its formats says: nobody owns the clipboard, or the owner listed nothing.
bool unlisted(const ClipboardReader::Listing& offered, Contents& snapshot,
              ClipboardReader::Milliseconds total) {
    switch (offered.outcome) {
    case ClipboardReader::Listing::Outcome::listed:
        return false;
    case ClipboardReader::Listing::Outcome::noOwner:
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("clipboard snapshot: nobody owns the clipboard: it is empty"));
        return true;
    case ClipboardReader::Listing::Outcome::noAnswer:
        snapshot.stalled = true;
        snapshot.timedOut = true;
        AppLog::systemLog(
            Category::inject, Level::notice,
            QStringLiteral("clipboard snapshot: the owner did not list its formats within %1 ms")
                .arg(total.count()));
        return true;
    case ClipboardReader::Listing::Outcome::refused:
        // Every owner must be able to list its formats; one that does not
        // may still hold data that nobody can read now.
        snapshot.stalled = true;
        snapshot.listRefused = true;
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("clipboard snapshot: the owner refused to list its formats"));
        return true;
    }
    return true;
}

// Names what was offered and neither kept nor the kept text under another
// name. An owned clipboard of which nothing could be kept makes the snapshot
// stalled, whatever its owner listed: the clipboard was not known to be
// empty (only one nobody owns is), and a restore must not make it so.
void noteLeftOut(const QStringList& offered, const QStringList& wanted, Contents& snapshot) {
    const bool haveText = snapshot.data->hasFormat(QStringLiteral("text/plain"));
    for (const QString& format : offered) {
        const bool textAlias =
            haveText && (textFormats().contains(format) || format == QStringLiteral("TEXT") ||
                         format == QStringLiteral("COMPOUND_TEXT"));
        if (!wanted.contains(format) && !isProtocolTarget(format) && !textAlias) {
            snapshot.leftOut.append(format);
        }
    }
    if (snapshot.data->formats().isEmpty()) {
        snapshot.stalled = true;
        AppLog::systemLog(
            Category::inject, Level::notice,
            QStringLiteral("clipboard snapshot: the owner listed %1 formats and none of them could "
                           "be kept")
                .arg(offered.size()));
    }
}

} // namespace

Contents ClipboardSnapshot::read(ClipboardReader& reader, const Limits& limits) {
    Contents snapshot;
    snapshot.data = std::make_unique<QMimeData>();
    const auto start = Clock::now();
    const auto deadline = start + limits.total;
    const auto timeLeft = [&deadline] {
        return std::max(ClipboardReader::Milliseconds{0},
                        std::chrono::duration_cast<ClipboardReader::Milliseconds>(deadline - Clock::now()));
    };
    const auto finish = [&snapshot, start]() -> Contents {
        snapshot.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return std::move(snapshot);
    };
    const ClipboardReader::Listing offered = reader.formats(limits.total);
    if (unlisted(offered, snapshot, limits.total)) {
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
    noteLeftOut(offered.names, wanted, snapshot);
    return finish();
}

QString ClipboardSnapshot::state(const Contents& contents) {
    if (!contents.stalled) {
        return QStringLiteral("complete");
    }
    return contents.data && !contents.data->formats().isEmpty() ? QStringLiteral("partial")
                                                                : QStringLiteral("unread");
}

QString ClipboardSnapshot::kind(const QMimeData& data) {
    if (data.formats().isEmpty()) {
        return QStringLiteral("empty");
    }
    return data.hasText() ? QStringLiteral("text") : QStringLiteral("other");
}

qint64 ClipboardSnapshot::totalBytes(const QMimeData& data) {
    qint64 total = 0;
    for (const QString& format : data.formats()) {
        total += data.data(format).size();
    }
    return total;
}

void ClipboardSnapshot::logLeftOut(const Contents& contents) {
    if (!contents.leftOut.isEmpty()) {
        // Names and sizes only: the content is the user's.
        AppLog::systemLog(Category::inject, Level::notice,
                          QStringLiteral("clipboard snapshot left out %1 of %2 formats: %3")
                              .arg(contents.leftOut.size())
                              .arg(contents.offered)
                              .arg(contents.leftOut.join(QStringLiteral(", "))));
    }
}

ClipboardSnapshot::ClipboardSnapshot(QClipboard* clipboard)
    : clipboard_(clipboard) {}

ClipboardSnapshot::~ClipboardSnapshot() = default;

bool ClipboardSnapshot::owns(QClipboard::Mode mode) const {
    const bool primary = mode == QClipboard::Selection;
    // Asked of the X server each time: a toolkit that has not yet handled
    // the event telling it another program took the selection still hands
    // out what it held before, and a hung owner's clipboard would be copied
    // as this process's last contents (as often as not the empty one a
    // restore left); the restore would empty it. The toolkit's own answer
    // only where the server gives none (no X11).
    if (const auto server = x11SelectionOwnedHere(primary ? "PRIMARY" : "CLIPBOARD")) {
        return *server;
    }
    return primary ? clipboard_->ownsSelection() : clipboard_->ownsClipboard();
}

ClipboardSnapshot::Plan ClipboardSnapshot::plan(QClipboard::Mode mode, WaylandClipboard* compositor) {
    Plan plan;
    const bool primary = mode == QClipboard::Selection;
    std::unique_ptr<ClipboardReader>& foreign = primary ? foreignPrimary_ : foreignClipboard_;
    const bool ours = owns(mode);
    if (!ours && !foreign && QGuiApplication::platformName() == QStringLiteral("xcb")) {
        foreign = makeX11ClipboardReader(primary ? X11Selection::primary : X11Selection::clipboard);
    }
    if (!ours && foreign) {
        plan.reader = foreign.get();
        plan.compositor = primary ? nullptr : compositor;
        return plan;
    }
    if (!primary && compositor != nullptr && ours) {
        // Xwayland leaves the X11 clipboard with this process when a native
        // program empties the compositor's clipboard: what this process holds
        // there is then no longer what the user has, and putting it back
        // would bring back text the user had cleared. The compositor's
        // clipboard says which it is (its list of formats, no data).
        if (compositor->formats(ClipboardReader::Milliseconds{compositorCallMs}).outcome ==
            ClipboardReader::Listing::Outcome::noOwner) {
            AppLog::systemLog(Category::inject, Level::info,
                              QStringLiteral("clipboard snapshot: the compositor's clipboard is empty; the "
                                             "X11 clipboard this process still holds is left out"));
            Contents empty;
            empty.data = std::make_unique<QMimeData>();
            plan.done = std::move(empty);
            return plan;
        }
    }
    // Our own data, or a platform whose clipboard only the toolkit can read.
    MimeDataReader own(clipboard_->mimeData(mode));
    plan.done = read(own, Limits{});
    return plan;
}

Contents ClipboardSnapshot::run(Plan plan, Clock::time_point deadline) {
    if (plan.done) {
        return std::move(*plan.done);
    }
    const auto left = [deadline] {
        return std::max(ClipboardReader::Milliseconds{0},
                        std::chrono::duration_cast<ClipboardReader::Milliseconds>(deadline - Clock::now()));
    };
    Limits limits;
    limits.total = left();
    Contents contents = read(*plan.reader, limits);
    // An owner that answered (not one that ran out of time) with nothing
    // that could be kept.
    const bool answeredNothing = contents.stalled && !contents.timedOut && contents.data->formats().isEmpty();
    if (answeredNothing && plan.compositor != nullptr &&
        plan.compositor->formats(left()).outcome == ClipboardReader::Listing::Outcome::noOwner) {
        // Xwayland's bridge owns the X11 clipboard and lists nothing when a
        // native program emptied the compositor's clipboard (KWin's): it is
        // empty, and comes back empty.
        AppLog::systemLog(Category::inject, Level::info,
                          QStringLiteral("clipboard snapshot: the X11 owner listed nothing and the "
                                         "compositor's clipboard is empty; it counts as empty"));
        contents.stalled = false;
        contents.listRefused = false;
    } else if (plan.compositor != nullptr && contents.offered == 0 && !contents.stalled) {
        // Nobody owns the X11 clipboard while a native program owns the
        // compositor's (Xwayland mirrors it only while an X11 window has the
        // focus): the user's clipboard is the compositor's. Taken for empty,
        // the restore would empty it.
        limits.total = left();
        Contents native = read(*plan.compositor, limits);
        if (native.stalled || !native.data->formats().isEmpty()) {
            AppLog::systemLog(Category::inject, Level::info,
                              QStringLiteral("clipboard snapshot: the X11 clipboard has no owner; the "
                                             "compositor's clipboard is kept instead"));
            contents = std::move(native);
        }
    }
    return contents;
}

std::future<ClipboardSnapshot::Both> ClipboardSnapshot::start(QClipboard::Mode mode, bool withPrimary,
                                                              WaylandClipboard* native,
                                                              WaylandClipboard* compositor, QThread* gui) {
    // The compositor's clipboard may be Xwayland's copy of what this process
    // put on Xwayland's clipboard (a paste into an X11 window before, its
    // restore): reading it then asks this process through Xwayland, and the
    // toolkit answers on the GUI thread, which goes on meanwhile.
    Plan main;
    std::optional<Plan> x11Plan;
    if (native != nullptr) {
        main.reader = native;
        // The compositor hands its clipboard on to Xwayland's: both are put
        // back, and both are read back after the restore.
        if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
            x11Plan = plan(QClipboard::Clipboard, nullptr);
        }
    } else {
        main = plan(mode, compositor);
    }
    std::optional<Plan> primaryPlan;
    if (withPrimary) {
        primaryPlan = plan(QClipboard::Selection, nullptr);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    // What was read on a worker goes to the GUI thread; its own copies live there already.
    const auto readOne = [gui, deadline](Plan selection) {
        Contents contents = run(std::move(selection), deadline);
        if (contents.data->thread() != gui) {
            contents.data->moveToThread(gui);
        }
        return contents;
    };
    return std::async(std::launch::async, [main = std::move(main), primaryPlan = std::move(primaryPlan),
                                           x11Plan = std::move(x11Plan), readOne]() mutable {
        // The selections have owners of their own, each read within the whole
        // budget: a hung clipboard owner leaves the primary selection its time.
        const auto beside = [&readOne](std::optional<Plan>& other) {
            return other ? std::async(std::launch::async, readOne, std::move(*other))
                         : std::future<Contents>();
        };
        std::future<Contents> primary = beside(primaryPlan);
        std::future<Contents> x11Side = beside(x11Plan);
        Both both{readOne(std::move(main)), std::nullopt, std::nullopt};
        if (primary.valid()) {
            both.primary = primary.get();
        }
        if (x11Side.valid()) {
            both.x11Side = x11Side.get();
        }
        return both;
    });
}

} // namespace wf
