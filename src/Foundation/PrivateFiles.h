#pragma once

#include <QString>

namespace wf::PrivateFiles {

// The application's data, configuration and state are the user's alone:
// folders 0700, files 0600 (new files of AtomicFile), whatever the umask.

// Creates `folder` and any missing parents; the folder itself and every
// parent this call created get mode 0700 (an existing parent is left as it
// is). False when the folder does not exist afterwards.
bool makeFolder(const QString& folder);

// Removes every group and other permission bit from `root` and from all that
// lies below it; the owner's bits stay (an executable stays executable).
// Symbolic links below `root` are neither followed nor changed. A missing
// root is nothing to do. Returns how many entries were changed.
int tighten(const QString& root);

} // namespace wf::PrivateFiles
