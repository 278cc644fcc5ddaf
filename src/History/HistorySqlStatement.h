#pragma once

#include "History/HistoryDatabaseError.h"
#include "History/HistorySqlValue.h"

#include <QString>
#include <expected>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace wf {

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
