#pragma once

#include <QByteArray>
#include <QString>
#include <expected>

namespace wf::AtomicFile {

// Writes `bytes` to `path` through a temporary file in the same folder that
// is flushed and renamed over the target, so readers see either the old or
// the new content, never a half-written file. Returns the English reason on
// failure.
std::expected<void, QString> write(const QString& path, const QByteArray& bytes);

} // namespace wf::AtomicFile
