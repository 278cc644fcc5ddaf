#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>

class QCoreApplication;

namespace wf {

// Counts and numbers as the German UI shows them, whatever the process
// locale. Pure; any thread.
namespace GermanFormat {

// The UI's locale: German (Germany).
QLocale locale();

// `one` for exactly 1, else `many`: the noun after a count.
QString noun(std::int64_t count, const QString& one, const QString& many);

// A count with a dot between the thousands: "7", "3.382", "-1.200".
QString count(std::int64_t value);

// "1 Wort", "2 Wörter", "20.291 Wörter": the count as `count` shows it.
QString counted(std::int64_t count, const QString& one, const QString& many);

// A size in megabytes: "469 MB", "3.000 MB".
QString megabytes(std::int64_t value);

// `value` with exactly `decimals` digits after a decimal comma: "3,8", "15,20".
QString decimal(double value, int decimals);

// Makes `locale()` the process's default locale and installs Qt's own German
// texts (context menus, standard dialogs, "Strg" in shortcuts) from the
// system's Qt translations. False when those are not installed: Qt's texts
// then stay English. GUI thread, once, before the first window.
bool installForQt(QCoreApplication& application);

} // namespace GermanFormat

} // namespace wf
