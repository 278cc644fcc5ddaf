#pragma once

#include "History/HistoryDatabaseError.h"
#include "History/HistorySqlValue.h"

#include <QString>
#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace wf {

// Texts that repeat from row to row in a read (an application's name, the
// build's facts, a session id) kept as one shared string each, so a long
// history holds each such value once. Each column keeps its first
// `valuesPerColumn` distinct values, and its previous row's; a column whose
// texts keep missing the kept ones (ids, free texts) then shares only runs
// of equal values.
class HistoryRepeatedTexts {
public:
    explicit HistoryRepeatedTexts(int columns);
    HistoryRepeatedTexts(const HistoryRepeatedTexts&) = delete;
    HistoryRepeatedTexts& operator=(const HistoryRepeatedTexts&) = delete;
    ~HistoryRepeatedTexts();

    static constexpr std::size_t valuesPerColumn = 64;
    static constexpr int missesBeforeGivingUp = 256;

    QString text(int column, std::string_view utf8);

private:
    struct Column;
    std::vector<Column> columns_;
};

// One prepared SQLite statement (the history's own thin layer over the C API).
class HistorySqlStatement {
public:
    static std::expected<HistorySqlStatement, HistoryDatabaseError> prepare(sqlite3* db, const QString& sql);
    HistorySqlStatement(HistorySqlStatement&& other) noexcept;
    HistorySqlStatement& operator=(HistorySqlStatement&&) = delete;
    HistorySqlStatement(const HistorySqlStatement&) = delete;
    ~HistorySqlStatement();

    void bind(int index, const HistorySqlValue& value); // 1-based
    // True while a row is available, false when done; the error otherwise.
    std::expected<bool, HistoryDatabaseError> step();
    HistorySqlValue column(int index) const; // 0-based
    // The same, a text taken from (or kept in) `repeated`.
    HistorySqlValue column(int index, HistoryRepeatedTexts& repeated) const;
    int columnCount() const;
    void reset();

    // Runs `sql` (one or more statements) without results.
    static std::expected<void, HistoryDatabaseError> exec(sqlite3* db, const QString& sql);
    static HistoryDatabaseError error(sqlite3* db, HistoryDatabaseError::Kind kind, int code);

private:
    HistorySqlStatement(sqlite3* db, sqlite3_stmt* statement)
        : db_(db)
        , statement_(statement) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

} // namespace wf
