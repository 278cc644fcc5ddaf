#pragma once

#include "Foundation/SerialQueue.h"
#include "Logging/AppLog.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace wf {

// Writes notable events as JSON objects, one per line, into one file per local
// calendar day ("wortfunk-yyyy-MM-dd.jsonl") in the logs folder. All file work
// runs on the serial queue "de.talvik.wortfunk.logsink"; callers only enqueue.
// Records are dropped while file logging is off (also before the first
// configure()).
//
// One day's file holds at most `DayFileCap::maxBytes` (32 MiB by default). The
// first record that does not fit is replaced by one warning record
// ("logging.file.capReached"); the day's later records are dropped, except
// errors and faults, which still go in until the cap plus its error reserve
// (1 MiB) so that a flood of chatter cannot hide a failure that follows it.
// The next day starts a new file with the full allowance. Records a peer
// outside this process can cause at will (appendOutsideCaused) share at most
// `outsideShareBytes` of a day (2 MiB by default), so they never take the
// room the day's other records need; past it they are dropped after one
// note ("logging.file.outsideShareReached").
//
// Only a regular file (or a link to one of the user's) is appended to:
// anything else at the day's name (a named pipe, a device, a folder, a link
// elsewhere) is set aside as "<name>.bak-v-1" and the user told
// (OwnFiles), so no open ever waits.
//
// A record that cannot be written (a full disk, a folder in the way) is lost;
// the first failure is reported with one line, the later ones are counted,
// and the first record written again reports the count with one more line. A
// record cut short by the disk is taken back out of the file.
class AppLogFileSink : public std::enable_shared_from_this<AppLogFileSink> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr qint64 kDefaultMaxDayFileBytes = 32LL * 1024 * 1024;
    static constexpr qint64 kDefaultErrorReserveBytes = 1024LL * 1024;
    static constexpr qint64 kDefaultOutsideShareBytes = 2LL * 1024 * 1024;
    static constexpr const char* kCapReachedEvent = "logging.file.capReached";
    static constexpr const char* kOutsideShareReachedEvent = "logging.file.outsideShareReached";

    struct Config {
        QString logsDir;
        QString buildLabel;
        qint64 pid = 0;
        Clock now;                         // default: the system clock
        std::function<QUuid()> newEventId; // default: a random UUID
    };

    // The size allowance of one day's file.
    struct DayFileCap {
        qint64 maxBytes = kDefaultMaxDayFileBytes;
        qint64 errorReserveBytes = kDefaultErrorReserveBytes;
        qint64 outsideShareBytes = kDefaultOutsideShareBytes;
    };

    // One record as it is serialised (format version 2).
    struct Record {
        QString ts;
        QString level;
        QString logger;
        QString build;
        qint64 pid = 0;
        QString eventId;
        QString message;
        QString sessionId;
        QString event;
        std::optional<std::int64_t> durationMs;
        QString errorType;
        QString errorMessage;
        LogMeta meta;
    };

    static std::shared_ptr<AppLogFileSink> create(Config config);
    static std::shared_ptr<AppLogFileSink> create(Config config, DayFileCap cap);

    // The process-wide sink (logs folder of Paths, build label of this build).
    // Never destroyed, so logging stays safe during shutdown.
    static AppLogFileSink& shared();

    ~AppLogFileSink();

    // Switches file logging and sets the retention (at least 1 day); when on,
    // removes ".jsonl" files older than the retention. Waits until done; must
    // not be called from the sink's own queue.
    void configure(bool enabled, int retentionDays);

    void beginSession(const QUuid& sessionId);
    void endSession();

    // Enqueues one record; returns at once.
    void append(const QString& logger, const QString& level, const QString& message,
                const QString& event = {}, const LogMeta& meta = {},
                std::optional<std::int64_t> durationMs = std::nullopt, const QString& errorType = {},
                const QString& errorMessage = {});
    void append(AppLog::Category category, AppLog::Level level, const QString& message,
                const LogMeta& meta = {});
    // The same for a record a peer outside this process caused (a refused
    // request): it counts against the day's outside share.
    void appendOutsideCaused(const QString& logger, const QString& level, const QString& message,
                             const QString& event, const LogMeta& meta);

    // Waits until every record enqueued before this call has been written.
    // The quit paths call it so a fast exit loses nothing.
    void flush();

    // "short (build) git:abcdef1", parts left out when absent; "unknown" when none.
    static QString makeBuildLabel(const std::optional<QString>& shortVersion,
                                  const std::optional<QString>& buildNumber,
                                  const std::optional<QString>& gitCommitSha);
    static QString makeBuildLabel();

    // One JSON line, keys sorted, no blanks, ending in a line feed.
    static QByteArray encode(const Record& record);
    // "2026-12-12T03:54:47.123Z"
    static QString iso8601(std::chrono::system_clock::time_point time);
    // "wortfunk-2026-12-12.jsonl" for the local calendar day of `time`.
    static QString dayFileName(std::chrono::system_clock::time_point time);

private:
    AppLogFileSink(Config config, DayFileCap cap);

    // A record with the sink's own fields set: time, build, pid, event id, session.
    Record stampedRecordLocked();
    // `important`: an error or fault, which may use the reserve past the cap.
    void writeLocked(const QByteArray& bytes, bool important);
    // The day file at `path` opened for appending, or -1 after reporting why.
    int openDayFileLocked(const QString& path);
    // The one record that tells the reader why the day's file ends early.
    QByteArray capRecordLocked(const QString& fileName);
    // Whether an outside-caused record of `size` bytes still fits the day's
    // outside share; counts it when it does, notes the first one that does not.
    bool admitOutsideLocked(qsizetype size);
    void enqueue(const QString& logger, const QString& level, const QString& message, const QString& event,
                 const LogMeta& meta, std::optional<std::int64_t> durationMs, const QString& errorType,
                 const QString& errorMessage, bool outsideCaused);
    void reportWriteFailureOnceLocked(const char* step, const QString& error);
    // After a failure: one line that the file takes records again.
    void noteWriteSucceededLocked();
    void purgeOldLocked();

    Config config_;
    DayFileCap cap_;
    SerialQueue queue_{"de.talvik.wortfunk.logsink"};
    // Confined to queue_:
    bool isEnabled_ = false;
    int retentionDays_ = 14;
    bool hasReportedWriteFailure_ = false;
    qint64 recordsLostWhileMuted_ = 0;
    QString activeSessionId_;
    QString cappedFile_;  // the day file whose cap record has been written
    QString outsideFile_; // the day file `outsideBytes_` counts for
    qint64 outsideBytes_ = 0;
    bool outsideShareNoted_ = false;
};

} // namespace wf
