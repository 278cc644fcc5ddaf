#pragma once

#include <QByteArray>
#include <QString>
#include <variant>

namespace wf {

// One SQLite value as the history reads and writes it: NULL, INTEGER, REAL,
// TEXT or BLOB.
using HistorySqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

} // namespace wf
