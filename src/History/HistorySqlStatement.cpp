/*
 * Wraps an SQLite prepared statement in a single owner that returns failures as values, and
 * converts between SQLite's storage classes and the variant used for binding and reading. A
 * statement is prepared, bound and stepped until step gives false, then reset before its next run;
 * columns are read only after a step that gave true. A separate per-column cache spares decoding
 * texts that repeat from row to row.
 */
#include "History/HistorySqlStatement.h"

#include <algorithm>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <unordered_map>

namespace wf {

struct HistoryRepeatedTexts::Column {
    // The transparent hash, together with equal_to<>, lets find take a string_view, so a lookup
    // builds no std::string.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> values;
    // Only ever counts up, so a column that has given up on its dictionary stays that way for the
    // life of the object.
    int misses = 0;
    // The previous row's text; its buffer is reused from row to row.
    std::string previous;
    // Tells "no row yet" from a previous text that was empty.
    bool hasPrevious = false;
    QString previousValue;
};

// A negative count becomes zero columns; each text is then decoded directly.
HistoryRepeatedTexts::HistoryRepeatedTexts(int columns)
    : columns_(static_cast<std::size_t>(std::max(columns, 0))) {}

// Defined here because Column is complete only in this file, and destroying the vector needs the
// complete type.
HistoryRepeatedTexts::~HistoryRepeatedTexts() = default;

// Tries the previous row's text, then the dictionary, then decodes. For the rows A, A, B, A it
// decodes twice: the second A matches the previous row, the last one is found in the dictionary.
// Equal texts share one QString buffer.
QString HistoryRepeatedTexts::text(int column, std::string_view utf8) {
    const auto read = [&] { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); };
    if (column < 0 || static_cast<std::size_t>(column) >= columns_.size()) {
        return read();
    }
    Column& kept = columns_[static_cast<std::size_t>(column)];
    if (kept.hasPrevious && kept.previous == utf8) {
        return kept.previousValue;
    }
    QString value;
    // Once a column has missed more often than the limit allows, its texts are taken to be mostly
    // distinct and the lookup is skipped. The comparison with the previous row goes on.
    if (kept.misses > missesBeforeGivingUp) {
        value = read();
    } else if (const auto found = kept.values.find(utf8); found != kept.values.end()) {
        value = found->second;
    } else {
        ++kept.misses;
        value = read();
        // A full dictionary keeps what it has. Further new texts still count as misses and so lead
        // to giving up.
        if (kept.values.size() < valuesPerColumn) {
            kept.values.emplace(std::string(utf8), value);
        }
    }
    kept.previous.assign(utf8.data(), utf8.size());
    kept.hasPrevious = true;
    kept.previousValue = value;
    return value;
}

// With a connection the message is that of its latest failed call, so ask for it before using the
// connection again.
HistoryDatabaseError HistorySqlStatement::error(sqlite3* db, HistoryDatabaseError::Kind kind, int code) {
    return HistoryDatabaseError{
        kind, code, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code))};
}

std::expected<HistorySqlStatement, HistoryDatabaseError> HistorySqlStatement::prepare(sqlite3* db,
                                                                                      const QString& sql) {
    sqlite3_stmt* statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    // The last argument is null, so anything after the first SQL statement is ignored.
    const int rc =
        sqlite3_prepare_v2(db, utf8.constData(), static_cast<int>(utf8.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::unexpected(error(db, HistoryDatabaseError::Kind::queryFailed, rc));
    }
    return HistorySqlStatement(db, statement);
}

// The source is left with a null statement, which its destructor may finalize without effect;
// otherwise both would free the same one.
HistorySqlStatement::HistorySqlStatement(HistorySqlStatement&& other) noexcept
    : db_(other.db_)
    , statement_(other.statement_) {
    other.statement_ = nullptr;
}

HistorySqlStatement::~HistorySqlStatement() {
    sqlite3_finalize(statement_);
}

// Parameters count from 1, while the columns read below count from 0.
void HistorySqlStatement::bind(int index, const HistorySqlValue& value) {
    if (const auto* i = std::get_if<qint64>(&value)) {
        sqlite3_bind_int64(statement_, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        sqlite3_bind_double(statement_, index, *d);
    } else if (const auto* s = std::get_if<QString>(&value)) {
        const QByteArray utf8 = s->toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 is gone at the end
        // of this branch.
        sqlite3_bind_text(statement_, index, utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT);
    } else if (const auto* b = std::get_if<QByteArray>(&value)) {
        // A zero-length blob stays a blob (not NULL).
        sqlite3_bind_blob(statement_, index, b->isEmpty() ? "" : b->constData(), static_cast<int>(b->size()),
                          SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(statement_, index);
    }
}

std::expected<bool, HistoryDatabaseError> HistorySqlStatement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    return std::unexpected(error(db_, HistoryDatabaseError::Kind::queryFailed, rc));
}

HistorySqlValue HistorySqlStatement::column(int index) const {
    switch (sqlite3_column_type(statement_, index)) {
    case SQLITE_INTEGER:
        return static_cast<qint64>(sqlite3_column_int64(statement_, index));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement_, index);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
        // The byte count is asked for after the text, so it is the length of the UTF-8 form just
        // fetched.
        return QString::fromUtf8(text, sqlite3_column_bytes(statement_, index));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, index));
        const int size = sqlite3_column_bytes(statement_, index);
        // SQLite gives a null pointer for an empty blob; the literal keeps the result empty but
        // not null.
        return size > 0 ? QByteArray(data, size) : QByteArray("");
    }
    default:
        return std::monostate{};
    }
}

// Only texts go through the cache. The view points into SQLite's memory and holds only until the
// next step, so the cache copies what it keeps.
HistorySqlValue HistorySqlStatement::column(int index, HistoryRepeatedTexts& repeated) const {
    if (sqlite3_column_type(statement_, index) != SQLITE_TEXT) {
        return column(index);
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    return repeated.text(
        index, std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index))));
}

int HistorySqlStatement::columnCount() const {
    return sqlite3_column_count(statement_);
}

// sqlite3_reset alone keeps the old bindings; clearing them makes a parameter that is not bound
// again NULL instead of the last run's value.
void HistorySqlStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

// Runs every statement in the text, stopping at the first failure. The message belongs to SQLite,
// so it is copied before it is freed.
std::expected<void, HistoryDatabaseError> HistorySqlStatement::exec(sqlite3* db, const QString& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        HistoryDatabaseError failure{HistoryDatabaseError::Kind::queryFailed, rc,
                                     QString::fromUtf8(message ? message : sqlite3_errstr(rc))};
        sqlite3_free(message);
        return std::unexpected(failure);
    }
    return {};
}

} // namespace wf
