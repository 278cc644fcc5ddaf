#pragma once

#include <QIcon>
#include <QString>

namespace wf::SymbolIcons {

// The icon of a system symbol (see SystemSymbols): the theme's icon when the
// desktop's theme has it, else the bundled SVG; a null icon for a name the
// table does not know. GUI thread.
QIcon icon(const QString& symbolName);
// Only the bundled SVG, whatever the theme offers.
QIcon bundledIcon(const QString& symbolName);

} // namespace wf::SymbolIcons
