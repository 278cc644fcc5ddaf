/*
 * Collects the messages of a quit, shows them in one window created on demand and carries some of
 * them over to the next start in a JSON file. While quitting, reports pile up in lists that are
 * shown as a whole; the conclusion saves first and then pumps events for a short while so that the
 * window stays usable. At the next start a static method reads the file back, checks it strictly,
 * deletes it and turns it into a banner. Whether a window may show is asked anew each time, since
 * the display can vanish during the quit.
 */
#include "Bootstrap/QuitNotices.h"

#include "Logging/AppLog.h"
#include "Storage/ConfigFileIO.h"
#include "Storage/SideFileJSON.h"
#include "UI/Components/EngineFeedback.h"
#include "UI/Components/QuitReportWindow.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace wf {

namespace {

constexpr std::int64_t kSchemaVersion = 1;
// A file that says more than this is not one of ours.
constexpr std::size_t kMaxLines = 8;
constexpr qsizetype kMaxLineLength = 1000;

void log(AppLog::Level level, const QString& message) {
    AppLog::systemLog(AppLog::Category::lifecycle, level, message);
}

QString waitingHeadline() {
    return QStringLiteral("Wortfunk wird beendet …");
}

QString leftHeadline() {
    return QStringLiteral("Beim Beenden ist nicht alles fertig geworden.");
}

struct Saved {
    QStringList lines;
    bool lost = false;
};

// The lines and the loss flag, or none when the document is not a report
// this version wrote.
std::optional<Saved> readSaved(const nlohmann::json& document) {
    // The limits are those the writer applies: 8 lines pass, 9 reject the whole document. The key
    // is looked up first because operator[] on a const object requires it to exist.
    if (!document.is_object() || !document.contains("lines") || !document["lines"].is_array() ||
        document["lines"].size() > kMaxLines) {
        return std::nullopt;
    }
    Saved saved;
    for (const auto& line : document["lines"]) {
        if (!line.is_string()) {
            return std::nullopt;
        }
        const QString text = QString::fromStdString(line.get<std::string>()).trimmed();
        if (text.isEmpty() || text.size() > kMaxLineLength) {
            return std::nullopt;
        }
        saved.lines.append(text);
    }
    // A missing flag counts as no loss, but a value of another type rejects the whole report.
    if (const auto lost = document.find("lost"); lost != document.end()) {
        if (!lost->is_boolean()) {
            return std::nullopt;
        }
        saved.lost = lost->get<bool>();
    }
    if (saved.lines.isEmpty()) {
        return std::nullopt;
    }
    return saved;
}

} // namespace

QString QuitNotices::nextStartTitle() {
    return QStringLiteral("Beim letzten Beenden ist nicht alles fertig geworden.");
}

QuitNotices::QuitNotices(Options options)
    : o_(std::move(options)) {
    if (o_.savedFile.isEmpty()) {
        o_.savedFile = defaultFile();
    }
}

QuitNotices::~QuitNotices() = default;

bool QuitNotices::canShow() const {
    // An unset callback counts as a display that is still there; calling an empty std::function
    // would throw.
    return o_.windows && !(o_.displayLost && o_.displayLost());
}

void QuitNotices::waiting(const QString& text) {
    if (!canShow()) {
        return;
    }
    if (!window_) {
        window_ = std::make_unique<QuitReportWindow>(o_.unfocusedWindowRule);
    }
    window_->present(waitingHeadline(), text);
}

void QuitNotices::nothingLeft() {
    // Once something has been told, the window stays, because it now carries that report.
    if (window_ && told_.isEmpty() && canShow()) {
        window_->hide();
    }
}

void QuitNotices::tell(const QString& /*title*/, const QString& message, const QString& nextStart,
                       bool lost) {
    told_.append(message);
    if (!nextStart.isEmpty()) {
        nextStart_.append(nextStart);
    }
    // Sticky: one loss marks the whole report, whatever later calls pass.
    lost_ = lost_ || lost;
    if (canShow()) {
        if (!window_) {
            window_ = std::make_unique<QuitReportWindow>(o_.unfocusedWindowRule);
        }
        // One report: the window (the next start says it again), no tray
        // notification beside it.
        window_->present(leftHeadline(), told_.join(QStringLiteral("\n\n")));
        // Handles pending events for up to 200 ms, so the window can be drawn without a return to
        // the main event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    }
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
}

void QuitNotices::conclude() {
    // Saving comes before the early return and the wait, so it also happens without a window and
    // does not depend on how long the user reads.
    save();
    if (!window_ || told_.isEmpty() || !canShow()) {
        return;
    }
    // Read before the process goes: "OK" ends the wait early.
    const auto until = std::chrono::steady_clock::now() + readTime;
    // WaitForMoreEvents blocks while nothing happens. The timer ends that block every 50 ms, so
    // the deadline and the display are checked again even without user input.
    QTimer wake;
    wake.start(std::chrono::milliseconds(50));
    while (window_->isVisible() && !window_->isDismissed() && std::chrono::steady_clock::now() < until &&
           canShow()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void QuitNotices::save() {
    // Equal counts mean that no line was added since the last successful write. That includes a
    // quit with nothing to carry over, which writes no file.
    if (nextStart_.size() == saved_) {
        return;
    }
    nlohmann::json lines = nlohmann::json::array();
    for (const QString& line : nextStart_) {
        // The list is written from its beginning, not from the last saved line: after a save with
        // two lines, a third one gives a document with all three. Lines after the eighth are left
        // out.
        lines.push_back(line.left(kMaxLineLength).toStdString());
        if (lines.size() == kMaxLines) {
            break;
        }
    }
    const nlohmann::json document{{"schemaVersion", kSchemaVersion}, {"lines", lines}, {"lost", lost_}};
    if (const auto written = SideFileJSON::write(o_.savedFile, document); !written) {
        log(AppLog::Level::error,
            QStringLiteral("quit: what the next start says could not be written (%1)").arg(written.error()));
        return;
    }
    // Reached after a successful write alone, so a failed one is tried again by the next
    // conclude().
    saved_ = static_cast<int>(nextStart_.size());
}

void QuitNotices::presentSaved(EngineFeedback& feedback, const QString& file) {
    const auto bytes = ConfigFileIO::read(file, QStringLiteral("quit-report.json"),
                                          AppLog::Category::lifecycle, ConfigFileIO::smallFileLimit);
    if (!bytes) {
        return;
    }
    const nlohmann::json document = SideFileJSON::parse(*bytes);
    const auto version = SideFileJSON::schemaVersion(document);
    // A document without a version fails this comparison too, because an empty optional equals no
    // number; the backup below then gets -1.
    const auto saved = version == kSchemaVersion ? readSaved(document) : std::nullopt;
    if (!saved) {
        log(AppLog::Level::error,
            QStringLiteral("quit-report.json is not a report of this version: moved aside"));
        JSONSchemaGuard::backupMismatchedFile(file, version.value_or(-1));
        return;
    }
    // Said once: the file goes before the banner stands.
    QFile::remove(file);
    EngineBanner banner;
    banner.message = nextStartTitle();
    banner.kind = saved->lost ? EngineBanner::Kind::error : EngineBanner::Kind::info;
    banner.detail = saved->lines.join(QLatin1Char(' '));
    // A report of a loss is not marked to go at the next success, a milder one is.
    banner.dismissOnNextSuccess = !saved->lost;
    feedback.showInTurn(banner);
}

} // namespace wf
