#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <expected>

namespace wf::AtomicFile {

// Writes `bytes` to `path` through a temporary file in the same folder that
// is flushed and renamed over the target, so readers see either the old or
// the new content, never a half-written file; the folder is flushed after
// the rename, so once this returns the new content outlasts a power loss. A
// symbolic link is followed (the link stays, its target is replaced) and an
// existing file keeps its permissions; a new one gets 0600, whatever the
// umask. An existing file that this process cannot read (permissions) is
// never replaced: its content was not loaded, so writing would destroy data
// nobody has seen. Returns the English reason on failure. `permissions`,
// when given, are set on the temporary file before anything is written
// (0600 for what the user exports).
std::expected<void, QString> write(const QString& path, const QByteArray& bytes,
                                   QFileDevice::Permissions permissions = {});

// The temporary files a write of `path` left behind when the process died
// between writing and renaming (".<name>.wf-tmp-XXXXXX" beside it, six
// letters or digits; no other file, whatever its name): removes them and
// returns their names. Call at start, before any write of `path` can be
// under way.
QStringList removeStaleTemporaries(const QString& path);
// The same for every file in `folder` whose name matches `namePattern` (a
// wildcard such as "*.audio"), whether or not that file exists.
QStringList removeStaleTemporariesIn(const QString& folder, const QString& namePattern);

} // namespace wf::AtomicFile
