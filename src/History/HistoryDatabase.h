#pragma once

#include "History/HistoryDatabaseError.h"
#include "History/HistoryEntry.h"
#include "History/HistoryMigrationPlan.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct sqlite3;

namespace wf {

// The history database: "HistoryEntry" rows in SQLite, the layout version in
// PRAGMA user_version. Owned by the history store; one thread.
class HistoryDatabase {
public:
    // Opens (creating with mode 0600) the file at `path`, migrates an older
    // layout in place, then switches to WAL. On any failure the file keeps the
    // content of its last complete layout.
    static std::expected<std::unique_ptr<HistoryDatabase>, HistoryDatabaseError>
    openFile(const QString& path, const HistoryMigrationEnvironment& environment);
    // An empty database held in memory only.
    static std::expected<std::unique_ptr<HistoryDatabase>, HistoryDatabaseError> openInMemory();
    // How many records the file at `path` holds, read without changing it
    // (any thread, beside an open store); 0 when there is no such file, an
    // error when it exists but cannot be counted.
    static std::expected<std::int64_t, HistoryDatabaseError> countRecords(const QString& path);

    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    struct Query {
        std::optional<QUuid> id;
        std::optional<QDateTime> olderThan; // timestamp strictly earlier
        bool newestFirst = false;           // else in the order stored
        std::optional<int> limit;

        static Query all() { return Query{std::nullopt, std::nullopt, false, std::nullopt}; }
        static Query newestFirstAll() { return Query{std::nullopt, std::nullopt, true, std::nullopt}; }
        static Query byID(const QUuid& id) { return Query{id, std::nullopt, false, 1}; }
        static Query before(const QDateTime& date) { return Query{std::nullopt, date, false, std::nullopt}; }
    };
    std::expected<std::vector<HistoryEntryFields>, HistoryDatabaseError> fetch(const Query& query) const;
    // The same, each row handed to `take` as it is read, none kept.
    std::expected<void, HistoryDatabaseError>
    fetchEach(const Query& query, const std::function<void(HistoryEntryFields&&)>& take) const;
    // The same, each row handed to `take` as its columns (read during the
    // call only). Texts that repeat from row to row come as one shared string.
    std::expected<void, HistoryDatabaseError>
    readEach(const Query& query, const std::function<void(const HistorySqlColumns&)>& take) const;
    // The same for the columns `names` only, in their order.
    std::expected<void, HistoryDatabaseError>
    readEach(const Query& query, const std::vector<QString>& names,
             const std::function<void(const HistorySqlColumns&)>& take) const;
    // The same while `take` answers true; false ends the read, as no error.
    std::expected<void, HistoryDatabaseError>
    readWhile(const Query& query, const std::vector<QString>& names,
              const std::function<bool(const HistorySqlColumns&)>& take) const;

    // At least the number of rows (the largest row number), so a read can
    // hold its records without growing; 0 when unknown.
    std::size_t rowCountBound() const;
    // The largest sequence number stored; 0 for none or when it cannot be read.
    std::uint64_t largestSequenceNumber() const;

    // Where records read as summaries find their whole rows: a connection of
    // its own to the same file, opened when first asked and used by one
    // thread at a time (WAL: it reads the last committed rows while the
    // owner's connection writes). None for a database in memory.
    std::shared_ptr<HistoryRowSource> rowSource() const;

    struct Changes {
        std::vector<HistoryEntryFields> inserts;
        std::vector<HistoryEntryFields> updates;
        std::vector<QUuid> deletes;
    };
    // All changes in one transaction; nothing is written when any fails.
    std::expected<void, HistoryDatabaseError> apply(const Changes& changes);
    // Several batches in one transaction, each in turn, in the given order.
    std::expected<void, HistoryDatabaseError> apply(std::span<const Changes> batches);

    bool isInMemory() const { return inMemory_; }
    // The layout version stored in the database.
    static std::expected<int, HistoryDatabaseError> userVersion(sqlite3* db);

private:
    HistoryDatabase(sqlite3* db, bool inMemory)
        : db_(db)
        , inMemory_(inMemory) {}
    sqlite3* db_;
    bool inMemory_;
    QString path_;
};

} // namespace wf
