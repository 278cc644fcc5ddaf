#pragma once

#include <QStringList>

namespace wf {

// "defaults.json" and every side file the application rewrites atomically, in
// the order start-up clears the temporaries an interrupted write left beside
// them (ConfigFileIO::removeStaleTemporaries). Each owner names its own file.
QStringList sideFiles();

} // namespace wf
