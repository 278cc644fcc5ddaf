/*
 * Opens the history's SQLite file, brings it to the current layout, and reads and writes its rows.
 * openFile decides by the stored user_version whether to create, refuse or check and migrate, and
 * hands out a database only when that has succeeded. The fetch and read methods all end in
 * readWhile, which builds the SELECT and steps through it; changes go through apply, which puts
 * all its batches into one transaction. A row source reads single rows over a second connection,
 * independent of the first.
 */
#include "History/HistoryDatabase.h"

#include "History/HistorySchema.h"
#include "History/HistorySqlStatement.h"

#include "Foundation/OwnFiles.h"
#include "Logging/AppLog.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wf {
namespace {

using Kind = HistoryDatabaseError::Kind;

// Relabels an error with the step it ended and keeps the rest of it: the same statement failure is
// openFailed while opening and saveFailed while saving.
HistoryDatabaseError withKind(HistoryDatabaseError error, Kind kind) {
    error.kind = kind;
    return error;
}

// "SELECT" of the columns `names`, in their order, from the history table.
QString selectOf(const std::vector<QString>& names) {
    // Result column n is names[n], counted from zero; the accessors given to row callbacks use the
    // same index.
    QStringList columns;
    for (const QString& name : names) {
        columns << QLatin1Char('"') + name + QLatin1Char('"');
    }
    return QStringLiteral("SELECT %1 FROM \"HistoryEntry\"").arg(columns.join(u','));
}

// Table and layout version are written in one transaction, so a crash in between leaves version 0
// without a table, which openFile treats as a new file. Both callers drop the connection on
// failure, and closing it rolls back a transaction left open.
std::expected<void, HistoryDatabaseError> createCurrent(sqlite3* db) {
    return HistorySqlStatement::exec(
        db, QStringLiteral("BEGIN EXCLUSIVE;") +
                HistorySchema::createTableSQL(HistorySchema::currentVersion) +
                QStringLiteral(";PRAGMA user_version = %1;COMMIT;").arg(HistorySchema::currentVersion));
}

// With historyOnly the count covers just the history table. Otherwise it covers everything in the
// schema, indexes and views included, so a version 0 file with foreign content is not taken for an
// empty one.
std::expected<bool, HistoryDatabaseError> hasTables(sqlite3* db, bool historyOnly) {
    auto statement = HistorySqlStatement::prepare(
        db, historyOnly ? QStringLiteral(
                              "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='HistoryEntry'")
                        : QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (!statement) {
        return std::unexpected(statement.error());
    }
    auto row = statement->step();
    if (!row) {
        return std::unexpected(row.error());
    }
    const auto value = statement->column(0);
    return std::get_if<qint64>(&value) && *std::get_if<qint64>(&value) > 0;
}

// The first value a pragma answers; a failure to read it is an open failure.
std::expected<HistorySqlValue, HistoryDatabaseError> pragmaValue(sqlite3* db, const QString& sql) {
    auto statement = HistorySqlStatement::prepare(db, sql);
    if (!statement) {
        return std::unexpected(withKind(statement.error(), Kind::openFailed));
    }
    auto row = statement->step();
    if (!row) {
        return std::unexpected(withKind(row.error(), Kind::openFailed));
    }
    return statement->column(0);
}

// Checks every page of the file. A damaged database opens and answers its
// first page but fails on later ones: the list would come up empty and new
// records would go into the damaged file. Such a file is refused and left as
// it is.
std::expected<void, HistoryDatabaseError> checkPages(sqlite3* db) {
    // The argument 1 stops the check at the first problem, which is enough to refuse the file.
    // quick_check leaves out the comparison of indexes with their tables that integrity_check
    // makes, and so takes less time.
    const auto value = pragmaValue(db, QStringLiteral("PRAGMA quick_check(1)"));
    if (!value) {
        return std::unexpected(value.error());
    }
    // An undamaged database answers with the single text "ok"; any other text describes the
    // problem and goes into the error.
    const QString* verdict = std::get_if<QString>(&*value);
    if (verdict && *verdict == QLatin1String("ok")) {
        return {};
    }
    return std::unexpected(HistoryDatabaseError{Kind::openFailed, SQLITE_CORRUPT,
                                                QStringLiteral("database disk image is malformed: ") +
                                                    (verdict ? *verdict : QStringLiteral("no verdict"))});
}

// The file the database lives in: the name itself, or the target of a link
// to a regular file of the user's (its journal then lies beside the target).
// Anything else at the name (a named pipe SQLite would wait on for good, a
// device, a folder, a link elsewhere) is set aside first, so the database is
// never made at a link's target or read from something that is no file.
// Creates a missing file with mode 0600 so the database never exists
// readable by others, and tightens an existing one.
QString prepareFile(const QString& path) {
    OwnFiles::Found found = OwnFiles::inspect(path);
    if (found.kind == OwnFiles::Found::Kind::refused) {
        const auto moved = OwnFiles::setAsideRefused(path, found.refusal);
        AppLog::systemLog(AppLog::Category::history, AppLog::Level::error,
                          moved ? QStringLiteral("%1: %2 — beiseitegelegt als %3; neuer Verlauf")
                                      .arg(QFileInfo(path).fileName(), found.refusal.german, *moved)
                                : QStringLiteral("%1: %2 — nicht beiseitegelegt (%3)")
                                      .arg(QFileInfo(path).fileName(), found.refusal.german, moved.error()));
        // Treated as missing under its own name, so the path returned below is the name itself and
        // not what it led to.
        found = {OwnFiles::Found::Kind::missing, path, false, {}};
    }
    // The descriptor only creates the file and sets its mode. Closing it drops every POSIX lock
    // this process holds on the file, so this has to happen before SQLite has the file open. A
    // failure here is not reported; the path is returned all the same.
    const int fd = OwnFiles::open(found, O_RDWR | O_CREAT);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    return found.path;
}

} // namespace

// SQLite answers 0 for a file whose version was never set, which is how openFile recognises a new
// one.
std::expected<int, HistoryDatabaseError> HistoryDatabase::userVersion(sqlite3* db) {
    const auto value = pragmaValue(db, QStringLiteral("PRAGMA user_version"));
    if (!value) {
        return std::unexpected(value.error());
    }
    const qint64* version = std::get_if<qint64>(&*value);
    return static_cast<int>(version ? *version : 0);
}

// The order of steps matters. The version is read first because it decides between creating,
// refusing and migrating; the page check comes before any migration; and the switch to WAL comes
// last, so a file refused on the way keeps its journal mode.
std::expected<std::unique_ptr<HistoryDatabase>, HistoryDatabaseError>
HistoryDatabase::openFile(const QString& path, const HistoryMigrationEnvironment& environment) {
    const QString file = prepareFile(path);
    sqlite3* raw = nullptr;
    // NOMUTEX turns off SQLite's own locking for this connection, so two threads must not use it
    // at the same time.
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Takes over the handle before the result is checked, because SQLite usually hands one out
    // even when opening fails and it has to be closed too.
    std::unique_ptr<HistoryDatabase> database(new HistoryDatabase(raw, false));
    if (rc != SQLITE_OK) {
        return std::unexpected(HistorySqlStatement::error(raw, Kind::openFailed, rc));
    }
    database->path_ = file;
    sqlite3* db = database->db_;
    // A statement that meets another connection's lock waits up to five seconds before it fails as
    // busy.
    sqlite3_busy_timeout(db, 5000);

    auto version = userVersion(db);
    if (!version) {
        return std::unexpected(version.error());
    }
    if (*version == 0) {
        auto anyTable = hasTables(db, false);
        if (!anyTable) {
            return std::unexpected(withKind(anyTable.error(), Kind::openFailed));
        }
        // Version 0 with content belongs to some other layout, so it is refused and nothing is
        // created in it.
        if (*anyTable) {
            return std::unexpected(HistoryDatabaseError{Kind::unknownLayout, 0,
                                                        QStringLiteral("tables without a layout version")});
        }
        if (auto created = createCurrent(db); !created) {
            return std::unexpected(withKind(created.error(), Kind::openFailed));
        }
    } else if (*version < HistorySchema::oldestVersion || *version > HistorySchema::currentVersion) {
        // Both ends of the range are accepted. Anything outside is refused before the table is
        // touched.
        return std::unexpected(
            HistoryDatabaseError{Kind::unknownLayout, 0, QStringLiteral("layout version %1").arg(*version)});
    } else {
        // Must run before the migration, which would otherwise rewrite a damaged file. It reads
        // the whole file, so opening takes longer as the history grows.
        if (auto checked = checkPages(db); !checked) {
            return std::unexpected(checked.error());
        }
        auto table = hasTables(db, true);
        if (!table) {
            return std::unexpected(withKind(table.error(), Kind::openFailed));
        }
        if (!*table) {
            return std::unexpected(HistoryDatabaseError{
                Kind::unknownLayout, 0, QStringLiteral("layout version %1 without its table").arg(*version)});
        }
        if (*version < HistorySchema::currentVersion) {
            // Whatever a migration sealed with the per-run key would be unreadable after the
            // process ends. A version 2 file therefore stops here with keyUnavailable and stays
            // unchanged, while a version above 2 goes on without a lasting key.
            if (*version <= 2 && !environment.cipherIsPersistent) {
                return std::unexpected(HistoryDatabaseError{
                    Kind::keyUnavailable, 0,
                    QStringLiteral("layout version %1 needs the field key").arg(*version)});
            }
            const bool hadPlainTexts = *version == 1;
            if (hadPlainTexts) {
                // Pages freed while the plain texts are dropped are overwritten,
                // and VACUUM below rebuilds the file without them.
                HistorySqlStatement::exec(db, QStringLiteral("PRAGMA secure_delete = ON"));
            }
            if (auto migrated = HistoryMigrationPlan::migrate(db, *version, environment); !migrated) {
                return std::unexpected(migrated.error());
            }
            if (hadPlainTexts) {
                // VACUUM cannot run inside a transaction, so it has to wait until the migration's
                // own has ended.
                if (auto vacuumed = HistorySqlStatement::exec(db, QStringLiteral("VACUUM")); !vacuumed) {
                    return std::unexpected(withKind(vacuumed.error(), Kind::migrationFailed));
                }
                // Earlier page contents can also lie in a write-ahead log. This moves the log into
                // the file and cuts it to zero length; without a log it does nothing.
                HistorySqlStatement::exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            }
        }
    }
    // WAL lets a row source read over its own connection while this one writes. The result is not
    // checked, since the database also works in its former mode, only with more waiting between
    // readers and writer.
    HistorySqlStatement::exec(db, QStringLiteral("PRAGMA journal_mode = WAL"));
    return database;
}

// Uses a short-lived read-only connection and never creates the database file, so a count needs
// neither openFile nor a migration. A missing file counts as 0.
std::expected<std::int64_t, HistoryDatabaseError> HistoryDatabase::countRecords(const QString& path) {
    if (!QFile::exists(path)) {
        return 0;
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Declared before the statement and so destroyed after it: sqlite3_close refuses a connection
    // that still has an unfinalized statement.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (rc != SQLITE_OK) {
        return std::unexpected(HistoryDatabaseError{HistoryDatabaseError::Kind::openFailed, rc,
                                                    QString::fromUtf8(sqlite3_errstr(rc))});
    }
    sqlite3_busy_timeout(db.get(), 2000);
    sqlite3_stmt* raw_statement = nullptr;
    const int prepared =
        sqlite3_prepare_v2(db.get(), "SELECT COUNT(*) FROM \"HistoryEntry\"", -1, &raw_statement, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw_statement, sqlite3_finalize);
    // SQLITE_ERROR (1) is the code for a missing table. Others, such as SQLITE_BUSY (5) or
    // SQLITE_CORRUPT (11), go back as errors, so a locked or damaged file is not mistaken for an
    // empty history.
    if (prepared != SQLITE_OK) {
        // A file without the record table (an empty or foreign file) holds no records.
        return prepared == SQLITE_ERROR
                   ? std::expected<std::int64_t, HistoryDatabaseError>(0)
                   : std::unexpected(HistoryDatabaseError{HistoryDatabaseError::Kind::openFailed, prepared,
                                                          QString::fromUtf8(sqlite3_errmsg(db.get()))});
    }
    const int stepped = sqlite3_step(statement.get());
    if (stepped != SQLITE_ROW) {
        return std::unexpected(HistoryDatabaseError{HistoryDatabaseError::Kind::openFailed, stepped,
                                                    QString::fromUtf8(sqlite3_errmsg(db.get()))});
    }
    return sqlite3_column_int64(statement.get(), 0);
}

// Starts empty at the current layout, so no version check or migration is needed. The in-memory
// flag makes rowSource return null, because a second connection to ":memory:" would see a
// different, empty database.
std::expected<std::unique_ptr<HistoryDatabase>, HistoryDatabaseError> HistoryDatabase::openInMemory() {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<HistoryDatabase> database(new HistoryDatabase(raw, true));
    if (rc != SQLITE_OK) {
        return std::unexpected(HistorySqlStatement::error(raw, Kind::openFailed, rc));
    }
    if (auto created = createCurrent(raw); !created) {
        return std::unexpected(withKind(created.error(), Kind::openFailed));
    }
    return database;
}

HistoryDatabase::~HistoryDatabase() {
    // close_v2 accepts a null handle, and with a statement still open it puts off the closing
    // until that statement is finalized.
    sqlite3_close_v2(db_);
}

// Rows collected before a failure are dropped with the vector, so the caller gets all matching
// rows or an error.
std::expected<std::vector<HistoryEntryFields>, HistoryDatabaseError>
HistoryDatabase::fetch(const Query& query) const {
    std::vector<HistoryEntryFields> result;
    auto read = fetchEach(query, [&](HistoryEntryFields&& fields) { result.push_back(std::move(fields)); });
    if (!read) {
        return std::unexpected(read.error());
    }
    return result;
}

// Hands over each row as soon as it is read, without holding the whole result. When a later step
// fails, the earlier rows have already gone to take.
std::expected<void, HistoryDatabaseError>
HistoryDatabase::fetchEach(const Query& query, const std::function<void(HistoryEntryFields&&)>& take) const {
    return readEach(query,
                    [&](const HistorySqlColumns& column) { take(HistoryEntryFields::fromColumns(column)); });
}

std::expected<void, HistoryDatabaseError>
HistoryDatabase::readEach(const Query& query,
                          const std::function<void(const HistorySqlColumns&)>& take) const {
    return readEach(query, HistoryEntryFields::columnNames(), take);
}

std::expected<void, HistoryDatabaseError>
HistoryDatabase::readEach(const Query& query, const std::vector<QString>& names,
                          const std::function<void(const HistorySqlColumns&)>& take) const {
    // Answering true after each row keeps readWhile going to the last one.
    return readWhile(query, names, [&take](const HistorySqlColumns& column) {
        take(column);
        return true;
    });
}

// Conditions and values are appended in pairs, because values[i] is bound to parameter i + 1. A
// query with both id and olderThan gives "WHERE id = ? AND timestamp < ?" with the id as parameter
// 1 and the time as 2; a query with neither reads the whole table.
std::expected<void, HistoryDatabaseError>
HistoryDatabase::readWhile(const Query& query, const std::vector<QString>& names,
                           const std::function<bool(const HistorySqlColumns&)>& take) const {
    QString sql = selectOf(names);
    std::vector<HistorySqlValue> values;
    QStringList conditions;
    if (query.id) {
        conditions << QStringLiteral("id = ?");
        // SQLite compares text by case unless told otherwise, so ids are spelled the same way in
        // each lookup here: upper case, no braces.
        values.emplace_back(query.id->toString(QUuid::WithoutBraces).toUpper());
    }
    if (query.olderThan) {
        conditions << QStringLiteral("timestamp < ?");
        // The limit itself is excluded: with 1000 ms a row stamped 999 matches and one stamped
        // 1000 does not.
        values.emplace_back(static_cast<qint64>(query.olderThan->toMSecsSinceEpoch()));
    }
    if (!conditions.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    }
    // Newest first needs a sort of every row by SQLite; stored order reads
    // the table as it lies.
    sql += query.newestFirst ? QStringLiteral(" ORDER BY timestamp DESC, rowid ASC")
                             : QStringLiteral(" ORDER BY rowid");
    // LIMIT applies after the sort, so newest first with a limit of 20 gives the 20 latest rows.
    // Equal timestamps are ordered by rowid, which keeps the cut the same from one read to the
    // next.
    if (query.limit) {
        sql += QStringLiteral(" LIMIT %1").arg(*query.limit);
    }
    auto statement = HistorySqlStatement::prepare(db_, sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        statement->bind(static_cast<int>(i + 1), values[i]);
    }
    HistoryRepeatedTexts repeated(static_cast<int>(names.size()));
    // Reads the row the statement stands on and refers to locals of this method, so take must
    // fetch what it needs before it returns and must not keep the accessor.
    const HistorySqlColumns column = [&](int index) { return statement->column(index, repeated); };
    for (;;) {
        auto more = statement->step();
        if (!more) {
            return std::unexpected(more.error());
        }
        // At the end of the rows the first test already decides and take is not called. A false
        // from take ends the read early, and that counts as success.
        if (!*more || !take(column)) {
            return {};
        }
    }
}

namespace {

// Whole rows by id over a connection of their own to the history file.
class FileRowSource final : public HistoryRowSource {
public:
    // Only stores the path. The connection is opened by the first call of row, which is also where
    // an open failure is reported.
    explicit FileRowSource(QString path)
        : path_(std::move(path)) {}
    ~FileRowSource() override {
        // Dropped first, because the members are destroyed only after this body and an open
        // statement would delay the closing of the connection.
        statement_.reset();
        sqlite3_close_v2(db_);
    }
    FileRowSource(const FileRowSource&) = delete;
    FileRowSource& operator=(const FileRowSource&) = delete;

    // Answers with the row, with an empty optional when no row has the id, or with an error text.
    // The lock covers the whole call, since the connection runs without SQLite's own mutex and all
    // calls share one statement.
    std::expected<std::optional<HistoryEntryFields>, QString> row(const QUuid& id) override {
        const std::lock_guard lock(mutex_);
        if (db_ == nullptr) {
            if (auto opened = open(); !opened) {
                return std::unexpected(opened.error());
            }
        }
        // Prepared once and kept, as the SQL is the same for every id. After a failed prepare it
        // stays empty and the next call tries again.
        if (!statement_) {
            auto prepared = HistorySqlStatement::prepare(db_, sql());
            if (!prepared) {
                return std::unexpected(prepared.error().description());
            }
            statement_.emplace(std::move(*prepared));
        }
        auto& statement = *statement_;
        statement.reset();
        statement.bind(1, id.toString(QUuid::WithoutBraces).toUpper());
        const auto found = statement.step();
        std::optional<HistoryEntryFields> fields;
        if (found && *found) {
            fields = HistoryEntryFields::fromColumns([&](int index) { return statement.column(index); });
        }
        // Ends the read at once: an open read would hold back the checkpoints
        // of the writing connection.
        statement.reset();
        // Looked at only after the reset, so a failed read is ended just as promptly as a good
        // one.
        if (!found) {
            return std::unexpected(found.error().description());
        }
        return fields;
    }

private:
    static const QString& sql() {
        static const QString text =
            selectOf(HistoryEntryFields::columnNames()) + QStringLiteral(" WHERE id = ? LIMIT 1");
        return text;
    }

    std::expected<void, QString> open() {
        // Read and write, never create: the file and its WAL index exist, and
        // this connection asks for nothing but reads.
        const int rc = sqlite3_open_v2(QFile::encodeName(path_).constData(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // The message is taken before the handle is closed. db_ then goes back to null,
            // because row takes a non-null handle for an open connection; the next call can so try
            // again.
            const QString error = HistorySqlStatement::error(db_, Kind::openFailed, rc).description();
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return std::unexpected(error);
        }
        sqlite3_busy_timeout(db_, 5000);
        // The connection is opened for writing, but from here on SQLite refuses statements that
        // would change the database.
        HistorySqlStatement::exec(db_, QStringLiteral("PRAGMA query_only = ON"));
        return {};
    }

    QString path_;
    std::mutex mutex_;
    // Null until an open succeeds; guarded by mutex_, as is statement_.
    sqlite3* db_ = nullptr;
    std::optional<HistorySqlStatement> statement_;
};

} // namespace

// An estimate for reserving memory, not a count. SQLite finds the largest rowid without visiting
// every row, but deleted rows leave gaps: rowids 1, 2 and 9 give 9 for three rows. A failed read
// gives 0.
std::size_t HistoryDatabase::rowCountBound() const {
    auto statement =
        HistorySqlStatement::prepare(db_, QStringLiteral("SELECT max(rowid) FROM \"HistoryEntry\""));
    if (!statement || !statement->step().value_or(false)) {
        return 0;
    }
    const auto value = statement->column(0);
    // max over an empty table still yields a row, but its value is NULL and not an integer, so
    // this pointer is null and the result 0.
    const auto* largest = std::get_if<qint64>(&value);
    // A bound far past any real history is not worth holding memory for.
    constexpr qint64 cap = 10'000'000;
    // A largest rowid of 25,000,000 is cut to 10,000,000.
    return largest != nullptr && *largest > 0 ? static_cast<std::size_t>(std::min(*largest, cap)) : 0;
}

// An empty table, a failed read and the lack of a positive number all give 0, so a caller cannot
// tell them apart. The test for more than 0 also keeps a stored -1 from turning into a huge
// unsigned number.
std::uint64_t HistoryDatabase::largestSequenceNumber() const {
    auto statement = HistorySqlStatement::prepare(
        db_, QStringLiteral("SELECT max(\"sequenceNumber\") FROM \"HistoryEntry\""));
    if (!statement || !statement->step().value_or(false)) {
        return 0;
    }
    const auto value = statement->column(0);
    const auto* largest = std::get_if<qint64>(&value);
    return largest != nullptr && *largest > 0 ? static_cast<std::uint64_t>(*largest) : 0;
}

// Null when there is no file a second connection could open, so callers must check. Each call
// makes a new source that takes only the path from this object and can outlive it.
std::shared_ptr<HistoryRowSource> HistoryDatabase::rowSource() const {
    if (inMemory_ || path_.isEmpty()) {
        return nullptr;
    }
    return std::make_shared<FileRowSource>(path_);
}

std::expected<void, HistoryDatabaseError> HistoryDatabase::apply(const Changes& changes) {
    return apply(std::span<const Changes>(&changes, 1));
}

// Stores every change of every batch or none. Batches run in the order given, and within one the
// deletes come first, then the updates, then the inserts, so an id both deleted and inserted in a
// batch ends as the new row. A delete or update whose id is not in the table changes nothing and
// is no error.
std::expected<void, HistoryDatabaseError> HistoryDatabase::apply(std::span<const Changes> batches) {
    const auto& names = HistoryEntryFields::columnNames();
    QStringList columns;
    QStringList marks;
    QStringList assignments;
    // The three lists follow the order of columnNames, and toRow must give its values in that
    // order too. Two columns "id" and "timestamp" would give the marks ?,? and the assignments
    // "id" = ?,"timestamp" = ?.
    for (const QString& name : names) {
        columns << QLatin1Char('"') + name + QLatin1Char('"');
        marks << QStringLiteral("?");
        assignments << QLatin1Char('"') + name + QStringLiteral("\" = ?");
    }
    // The result of ROLLBACK is ignored so that the first error is the one reported; SQLite may
    // already have rolled back by itself, for instance on a full disk.
    const auto failed = [&](const HistoryDatabaseError& error) -> std::expected<void, HistoryDatabaseError> {
        HistorySqlStatement::exec(db_, QStringLiteral("ROLLBACK"));
        return std::unexpected(withKind(error, Kind::saveFailed));
    };
    // IMMEDIATE takes the write lock at once, so any waiting for another writer happens before the
    // first change. If it fails there is no transaction to roll back, hence no call of failed.
    if (auto begun = HistorySqlStatement::exec(db_, QStringLiteral("BEGIN IMMEDIATE")); !begun) {
        return std::unexpected(withKind(begun.error(), Kind::saveFailed));
    }
    const auto runRows = [&](const QString& sql, const std::vector<HistoryEntryFields>& rows,
                             bool appendId) -> std::expected<void, HistoryDatabaseError> {
        if (rows.empty()) {
            return {};
        }
        auto statement = HistorySqlStatement::prepare(db_, sql);
        if (!statement) {
            return std::unexpected(statement.error());
        }
        for (const auto& fields : rows) {
            // SQLite refuses to bind to a statement that has run and was not reset, so from the
            // second row on this must precede the binds.
            statement->reset();
            const auto values = fields.toRow();
            for (std::size_t i = 0; i < values.size(); ++i) {
                statement->bind(static_cast<int>(i + 1), values[i]);
            }
            if (appendId) {
                // Fills the WHERE of the UPDATE: with 10 columns, parameters 1 to 10 are the new
                // values and 11 is the id. This relies on the id being the first column.
                statement->bind(static_cast<int>(values.size() + 1), values.front());
            }
            if (auto done = statement->step(); !done) {
                return std::unexpected(done.error());
            }
        }
        return {};
    };
    for (const Changes& changes : batches) {
        if (!changes.deletes.empty()) {
            auto statement = HistorySqlStatement::prepare(
                db_, QStringLiteral("DELETE FROM \"HistoryEntry\" WHERE id = ?"));
            if (!statement) {
                return failed(statement.error());
            }
            for (const QUuid& id : changes.deletes) {
                statement->reset();
                statement->bind(1, id.toString(QUuid::WithoutBraces).toUpper());
                if (auto done = statement->step(); !done) {
                    return failed(done.error());
                }
            }
        }
        // runRows only reports an error; the rollback happens here through failed.
        if (auto updated = runRows(
                QStringLiteral("UPDATE \"HistoryEntry\" SET %1 WHERE id = ?").arg(assignments.join(u',')),
                changes.updates, true);
            !updated) {
            return failed(updated.error());
        }
        if (auto inserted = runRows(QStringLiteral("INSERT INTO \"HistoryEntry\" (%1) VALUES (%2)")
                                        .arg(columns.join(u','), marks.join(u',')),
                                    changes.inserts, false);
            !inserted) {
            return failed(inserted.error());
        }
    }
    // A COMMIT that fails as busy leaves the transaction open. Without the rollback the next BEGIN
    // on this connection would fail.
    if (auto committed = HistorySqlStatement::exec(db_, QStringLiteral("COMMIT")); !committed) {
        return failed(committed.error());
    }
    return {};
}

} // namespace wf
