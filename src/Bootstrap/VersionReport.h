#pragma once

#include <QString>

namespace wf {

// The text `wortfunk --version` prints: the version line, then the build
// identity of this binary on this machine.
QString versionReport();

} // namespace wf
