/*
 * Turns log calls from any thread into JSON lines appended to one file per local day. The append
 * methods end in enqueue, whose task on queue_ stamps and encodes the record, checks the outside
 * share where it applies and hands the bytes to writeLocked, which opens the day's file, applies
 * the size cap and writes. Methods ending in Locked take no lock: they use fields confined to
 * queue_ and must run there. Records are dropped until configure switches logging on, so it has to
 * come first. Trouble with the file is reported to the system log alone.
 */
#include "Logging/AppLogFileSink.h"

#include "Diagnostics/AppVersion.h"
#include "Diagnostics/BuildConstants.h"
#include "Diagnostics/BuildRepro.h"
#include "Foundation/OwnFiles.h"
#include "Foundation/Paths.h"
#include "Foundation/PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {
namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::shared_ptr<AppLogFileSink> AppLogFileSink::create(Config config) {
    return create(std::move(config), DayFileCap{});
}

std::shared_ptr<AppLogFileSink> AppLogFileSink::create(Config config, DayFileCap cap) {
    if (!config.now) {
        config.now = [] { return std::chrono::system_clock::now(); };
    }
    if (!config.newEventId) {
        config.newEventId = [] { return QUuid::createUuid(); };
    }
    // The private constructor is out of reach for make_shared. A shared_ptr has to own the object,
    // because queued tasks hold it through weak_from_this; without such an owner that pointer is
    // empty and the tasks would do nothing.
    return std::shared_ptr<AppLogFileSink>(new AppLogFileSink(std::move(config), cap));
}

AppLogFileSink& AppLogFileSink::shared() {
    static auto* sink = new std::shared_ptr<AppLogFileSink>(
        create({Paths::logsDir(), makeBuildLabel(), static_cast<qint64>(getpid()), {}, {}}));
    return **sink;
}

AppLogFileSink::AppLogFileSink(Config config, DayFileCap cap)
    : config_(std::move(config))
    , cap_(cap) {}

AppLogFileSink::~AppLogFileSink() = default;

// Runs as one task between records, so no record meets a half-changed setting. It also clears the
// failure state, so the next failed write is reported afresh.
void AppLogFileSink::configure(bool enabled, int retentionDays) {
    queue_.sync([&] {
        isEnabled_ = enabled;
        // Zero or less would put the purge's cutoff at or after the present moment and take
        // today's file too; 0 and -3 both become 1.
        retentionDays_ = retentionDays < 1 ? 1 : retentionDays;
        hasReportedWriteFailure_ = false;
        recordsLostWhileMuted_ = 0;
        if (isEnabled_) {
            purgeOldLocked();
        }
    });
}

// The id travels through the same queue as the records, so one appended earlier on this thread
// keeps the old session even if it is still waiting.
void AppLogFileSink::beginSession(const QUuid& sessionId) {
    const QString id = sessionId.toString(QUuid::WithoutBraces).toLower();
    queue_.async([weak = weak_from_this(), id] {
        if (auto self = weak.lock()) {
            self->activeSessionId_ = id;
        }
    });
}

void AppLogFileSink::endSession() {
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->activeSessionId_.clear();
        }
    });
}

void AppLogFileSink::append(const QString& logger, const QString& level, const QString& message,
                            const QString& event, const LogMeta& meta, std::optional<std::int64_t> durationMs,
                            const QString& errorType, const QString& errorMessage) {
    enqueue(logger, level, message, event, meta, durationMs, errorType, errorMessage, false);
}

void AppLogFileSink::appendOutsideCaused(const QString& logger, const QString& level, const QString& message,
                                         const QString& event, const LogMeta& meta) {
    enqueue(logger, level, message, event, meta, std::nullopt, {}, {}, true);
}

void AppLogFileSink::enqueue(const QString& logger, const QString& level, const QString& message,
                             const QString& event, const LogMeta& meta,
                             std::optional<std::int64_t> durationMs, const QString& errorType,
                             const QString& errorMessage, bool outsideCaused) {
    // The task copies the arguments, since the caller's references may be gone when it runs. The
    // weak pointer lets a waiting task find the sink gone and stop, instead of keeping it alive.
    queue_.async([weak = weak_from_this(), logger, level, message, event, meta, durationMs, errorType,
                  errorMessage, outsideCaused] {
        auto self = weak.lock();
        if (!self || !self->isEnabled_) {
            return;
        }
        // Time and session are taken when the task runs, so with a backlog ts is later than the
        // call to append.
        Record record = self->stampedRecordLocked();
        record.level = level;
        record.logger = logger;
        record.message = message;
        record.event = event;
        record.durationMs = durationMs;
        record.errorType = errorType;
        record.errorMessage = errorMessage;
        record.meta = meta;
        const bool important = level == QLatin1String("error") || level == QLatin1String("fault");
        const QByteArray bytes = encode(record);
        if (outsideCaused && !self->admitOutsideLocked(bytes.size())) {
            return;
        }
        self->writeLocked(bytes, important);
    });
}

// Keeps the count in memory, so a new process starts at zero. Needs the size of the finished line,
// which is why enqueue encodes first. An admitted record stays counted even if writeLocked then
// drops it at the cap.
bool AppLogFileSink::admitOutsideLocked(qsizetype size) {
    const QString fileName = dayFileName(config_.now());
    if (outsideFile_ != fileName) {
        outsideFile_ = fileName;
        outsideBytes_ = 0;
        outsideShareNoted_ = false;
    }
    // With the default share of 2097152 bytes and 2097000 used, a 200-byte record would reach
    // 2097200 and is refused. A 100-byte one after it reaches 2097100 and still goes in, since
    // refused sizes are not added.
    if (outsideBytes_ + size <= cap_.outsideShareBytes) {
        outsideBytes_ += size;
        return true;
    }
    if (!outsideShareNoted_) {
        outsideShareNoted_ = true;
        Record record = stampedRecordLocked();
        record.level = AppLog::levelName(AppLog::Level::warning);
        record.logger = AppLog::rawValue(AppLog::Category::lifecycle);
        record.message =
            QStringLiteral("log share of outside-caused records reached; more of them today dropped");
        record.event = QString::fromLatin1(kOutsideShareReachedEvent);
        record.meta = {{QStringLiteral("shareBytes"), QString::number(cap_.outsideShareBytes)}};
        // The note is not charged to the share, but as a warning it has no claim on the error
        // reserve.
        writeLocked(encode(record), false);
    }
    return false;
}

void AppLogFileSink::append(AppLog::Category category, AppLog::Level level, const QString& message,
                            const LogMeta& meta) {
    append(AppLog::rawValue(category), AppLog::levelName(level), message, {}, meta);
}

AppLogFileSink::Record AppLogFileSink::stampedRecordLocked() {
    Record record;
    record.ts = iso8601(config_.now());
    record.build = config_.buildLabel;
    record.pid = config_.pid;
    record.eventId = config_.newEventId().toString(QUuid::WithoutBraces).toLower();
    record.sessionId = activeSessionId_;
    return record;
}

void AppLogFileSink::flush() {
    queue_.drain();
}

// Optional fields are left out when empty, not written as empty or null, so a reader has to test
// for their presence. The json object sorts its keys itself; the order of the assignments has no
// effect on the line.
QByteArray AppLogFileSink::encode(const Record& record) {
    nlohmann::json line = nlohmann::json::object();
    line["v"] = 2;
    line["ts"] = utf8(record.ts);
    line["level"] = utf8(record.level);
    line["logger"] = utf8(record.logger);
    line["service"] = "wort-funk";
    line["build"] = utf8(record.build);
    line["pid"] = record.pid;
    line["eventId"] = utf8(record.eventId);
    line["message"] = utf8(record.message);
    if (!record.sessionId.isEmpty()) {
        line["sessionId"] = utf8(record.sessionId);
    }
    if (!record.event.isEmpty()) {
        line["event"] = utf8(record.event);
    }
    if (record.durationMs) {
        line["durationMs"] = *record.durationMs;
    }
    if (!record.errorType.isEmpty() || !record.errorMessage.isEmpty()) {
        nlohmann::json error = nlohmann::json::object();
        if (!record.errorType.isEmpty()) {
            error["type"] = utf8(record.errorType);
        }
        if (!record.errorMessage.isEmpty()) {
            error["message"] = utf8(record.errorMessage);
        }
        line["error"] = std::move(error);
    }
    if (!record.meta.empty()) {
        nlohmann::json meta = nlohmann::json::object();
        for (const auto& [key, value] : record.meta) {
            meta[utf8(key)] = utf8(value);
        }
        line["meta"] = std::move(meta);
    }
    // An indent of -1 gives the compact form, and line breaks inside values are escaped, so the
    // line feed added below is the record's only one. With `replace`, invalid UTF-8 becomes a
    // replacement character, where the default handler would throw.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\n');
    return QByteArray::fromStdString(text);
}

QString AppLogFileSink::iso8601(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    auto seconds = static_cast<std::time_t>(ms / 1000);
    auto millis = ms % 1000;
    // Division and remainder round toward zero, so times before 1970 need a borrow: -1 ms gives 0
    // s and -1 ms, corrected to -1 s and 999 ms, that is 1969-12-31T23:59:59.999Z.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return QString::fromStdString(fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
                                              utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                              utc.tm_min, utc.tm_sec, millis));
}

// Local time, unlike ts, so the two dates can differ: at UTC+1 a record of 00:30 on 12 December
// goes into that day's file with a ts of 23:30 on the 11th.
QString AppLogFileSink::dayFileName(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return QString::fromStdString(fmt::format("wortfunk-{:04}-{:02}-{:02}.jsonl", local.tm_year + 1900,
                                              local.tm_mon + 1, local.tm_mday));
}

// Version 1.4.0, build 212 and commit abcdef1234 give "1.4.0 (212) git:abcdef1". A version for
// which stampedValue returns nothing is left out like an absent one.
QString AppLogFileSink::makeBuildLabel(const std::optional<QString>& shortVersion,
                                       const std::optional<QString>& buildNumber,
                                       const std::optional<QString>& gitCommitSha) {
    QStringList parts;
    if (shortVersion) {
        const QString trimmed = BuildRepro::stampedValue(*shortVersion).value_or(QString());
        if (!trimmed.isEmpty()) {
            parts << trimmed;
        }
    }
    if (buildNumber && !buildNumber->isEmpty()) {
        parts << QStringLiteral("(") + *buildNumber + QStringLiteral(")");
    }
    if (gitCommitSha && !gitCommitSha->isEmpty()) {
        parts << QStringLiteral("git:") + gitCommitSha->left(7);
    }
    return parts.isEmpty() ? QStringLiteral("unknown") : parts.join(QLatin1Char(' '));
}

QString AppLogFileSink::makeBuildLabel() {
    const QString shortVersion = QString::fromUtf8(BuildConstants::shortVersion());
    const BuildRepro& build = BuildRepro::current();
    return makeBuildLabel(shortVersion.isEmpty() ? std::nullopt : std::optional<QString>(shortVersion),
                          build.buildNumber, build.gitCommitSha);
}

// Works out the name and opens the file anew for each record, so a change of day needs no step of
// its own and a deleted file or folder is created again.
void AppLogFileSink::writeLocked(const QByteArray& bytes, bool important) {
    if (!PrivateFiles::makeFolder(config_.logsDir)) {
        reportWriteFailureOnceLocked("createDirectory",
                                     QStringLiteral("cannot create %1").arg(config_.logsDir));
        return;
    }
    const QString fileName = dayFileName(config_.now());
    const QString path = config_.logsDir + QLatin1Char('/') + fileName;
    const int fd = openDayFileLocked(path);
    if (fd < 0) {
        return;
    }
    QByteArray out = bytes;
    struct stat info {};
    // Read from the open file, so bytes from earlier runs count too. If fstat fails, the record is
    // measured against the cap on its own.
    const qint64 size = ::fstat(fd, &info) == 0 ? static_cast<qint64>(info.st_size) : 0;
    const qint64 after = size + bytes.size();
    // By default the cap is 33554432 bytes and the reserve ends at 34603008. At a size of
    // 33554400, a 300-byte error reaches 33554700 and is written; an info record of that length is
    // not.
    if (after > cap_.maxBytes && !(important && after <= cap_.maxBytes + cap_.errorReserveBytes)) {
        if (cappedFile_ == fileName) {
            ::close(fd);
            return;
        }
        // The remembered name limits the cap record to one per day file in this process. That
        // record takes the place of the one that did not fit and is written although it passes the
        // cap itself.
        cappedFile_ = fileName;
        out = capRecordLocked(fileName);
    }
    qsizetype written = 0;
    // write may take only part of the buffer, so the loop goes on from `written`; a call
    // interrupted by a signal is repeated.
    while (written < out.size()) {
        const ssize_t n = ::write(fd, out.constData() + written, static_cast<size_t>(out.size() - written));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved at once, because the calls below may change errno.
            const int error = errno;
            // A record cut short would spoil the line that follows it: the
            // file goes back to where it was, unless someone else wrote since.
            if (written > 0 && ::fstat(fd, &info) == 0 &&
                static_cast<qint64>(info.st_size) == size + written) {
                static_cast<void>(::ftruncate(fd, static_cast<off_t>(size)));
            }
            ::close(fd);
            reportWriteFailureOnceLocked("write", errnoText(error));
            return;
        }
        written += n;
    }
    ::close(fd);
    noteWriteSucceededLocked();
}

int AppLogFileSink::openDayFileLocked(const QString& path) {
    // Anything but a regular file (or a link to one of the user's) at the
    // day's name is set aside, never opened: a named pipe there would hold
    // this thread, and with it every flush and the quit, for good. A second
    // look covers what was put there between the look and the open.
    for (int attempt = 0; attempt < 2; ++attempt) {
        OwnFiles::Found found = OwnFiles::inspect(path);
        if (found.kind == OwnFiles::Found::Kind::refused) {
            const auto moved = OwnFiles::setAsideRefused(path, found.refusal);
            if (!moved) {
                reportWriteFailureOnceLocked("open",
                                             found.refusal.english +
                                                 QStringLiteral(" in place of the log file, not moved "
                                                                "aside: ") +
                                                 moved.error());
                return -1;
            }
            // Uses systemLog because emit would also produce a record for the file being opened
            // here.
            AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::error,
                              QStringLiteral("%1: %2 — beiseitegelegt als %3; neue Protokolldatei")
                                  .arg(QFileInfo(path).fileName(), found.refusal.german, *moved));
            // The name is free after the move, so the open below has to treat it as missing and
            // create the file.
            found = {OwnFiles::Found::Kind::missing, path, false, {}};
        }
        const int fd = OwnFiles::open(found, O_WRONLY | O_CREAT | O_APPEND);
        if (fd >= 0) {
            return fd;
        }
        const int error = errno;
        // These four errors lead to a second look at the name, as it may have changed since
        // inspect. Others, such as a full disk, are reported right away.
        if (error != EINVAL && error != ELOOP && error != ENXIO && error != EPERM) {
            reportWriteFailureOnceLocked("open", errnoText(error));
            return -1;
        }
    }
    reportWriteFailureOnceLocked("open", QStringLiteral("the log file's name keeps being taken"));
    return -1;
}

// Runs after each complete write. Clearing the flag here means a recovered disk ends the muted
// state without a new configure.
void AppLogFileSink::noteWriteSucceededLocked() {
    if (!hasReportedWriteFailure_) {
        return;
    }
    hasReportedWriteFailure_ = false;
    AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::notice,
                      QStringLiteral("AppLogFileSink writes again; %1 record(s) lost while muted")
                          .arg(recordsLostWhileMuted_));
    recordsLostWhileMuted_ = 0;
}

// Besides building the record, this writes the system log line, so it must be called just once per
// capped file; writeLocked sees to that through cappedFile_.
QByteArray AppLogFileSink::capRecordLocked(const QString& fileName) {
    const QString capBytes = QString::number(cap_.maxBytes);
    AppLog::systemLog(
        AppLog::Category::lifecycle, AppLog::Level::warning,
        QStringLiteral("log file %1 reached its cap of %2 bytes; further records of the day are "
                       "dropped, errors kept within a reserve")
            .arg(fileName, capBytes));
    Record record = stampedRecordLocked();
    record.level = AppLog::levelName(AppLog::Level::warning);
    record.logger = AppLog::rawValue(AppLog::Category::lifecycle);
    record.message = QStringLiteral("log file size cap reached; further records of the day dropped");
    record.event = QString::fromLatin1(kCapReachedEvent);
    record.meta = {{QStringLiteral("capBytes"), capBytes},
                   {QStringLiteral("errorReserveBytes"), QString::number(cap_.errorReserveBytes)}};
    return encode(record);
}

// Counts before it looks at the flag, so the first failure is included: three lost records give
// one line here and a 3 in the later notice. Only the reports are muted; writeLocked tries the
// file again for each further record.
void AppLogFileSink::reportWriteFailureOnceLocked(const char* step, const QString& error) {
    ++recordsLostWhileMuted_;
    if (hasReportedWriteFailure_) {
        return;
    }
    hasReportedWriteFailure_ = true;
    AppLog::systemLog(AppLog::Category::lifecycle, AppLog::Level::error,
                      QStringLiteral("AppLogFileSink %1 failed: %2 — file sink muted until next configure()")
                          .arg(QString::fromLatin1(step), error));
}

// Goes by modification time, not by the date in the name. With a retention of 1 day, at 10:00 on
// 12 December the cutoff is 10:00 on the 11th, so a file last written at 23:50 on the 11th stays.
void AppLogFileSink::purgeOldLocked() {
    const QDir dir(config_.logsDir);
    if (!dir.exists()) {
        return;
    }
    const QDateTime cutoff =
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(config_.now().time_since_epoch()).count())
            .addDays(-retentionDays_);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // The suffix test is case-sensitive and the rest of the name is not checked, so other
        // ".jsonl" files kept in this folder age out as well.
        if (entry.fileName().startsWith(QLatin1Char('.')) || entry.suffix() != QLatin1String("jsonl")) {
            continue;
        }
        const QDateTime modified = entry.lastModified();
        if (modified.isValid() && modified < cutoff) {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

} // namespace wf
