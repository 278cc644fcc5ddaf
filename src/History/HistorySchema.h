#pragma once

#include <QString>
#include <vector>

namespace wf {

// The twelve layouts of the history database (versions 1 to 12), each a
// complete, ordered list of the one record's properties. A database records
// its layout in PRAGMA user_version; the record table is "HistoryEntry" in
// every version, one column per property under the property's own name.
struct HistorySchema {
    static constexpr int currentVersion = 12;
    static constexpr int oldestVersion = 1;

    enum class Kind { uuid, dateTime, text, bytes, int64, uint64, float64, float32, boolean, textList };

    struct Column {
        QString name;
        Kind kind;
        bool optional;
    };

    // The ordered properties of `version` (1…12); empty for any other number.
    static const std::vector<Column>& columns(int version);
    static bool hasColumn(int version, const QString& name);

    // The SQL literal a record carried into `version` takes for a non-optional
    // property it did not have before ("X''", "0", "'unknown'" …); "NULL" for
    // an optional one.
    static QString defaultLiteral(int version, const Column& column);

    // CREATE TABLE for `version` under `table`. Storage classes: UUID as
    // upper-case text, date-times as integer milliseconds since 1970 UTC,
    // Booleans as 0/1, text lists as a JSON array text.
    static QString createTableSQL(int version, const QString& table = QStringLiteral("HistoryEntry"));
};

} // namespace wf
