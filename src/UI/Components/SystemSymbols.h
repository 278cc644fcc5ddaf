#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace wf {

// The symbols the views name (by their system symbol name: "house",
// "gearshape") and where a Linux desktop finds them: an icon of the
// freedesktop theme first, a bundled SVG (":/symbols/<name>.svg") where the
// theme has none. One table for every view; a view that names a new symbol
// adds its row and its SVG. Pure; any thread.
namespace SystemSymbols {

struct Source {
    QString themeName;   // freedesktop icon name
    QString bundledPath; // Qt resource path of the fallback SVG
};

// Absent for a name the table does not know.
std::optional<Source> lookup(const QString& symbolName);
// Every name in the table.
QStringList names();

} // namespace SystemSymbols
} // namespace wf
