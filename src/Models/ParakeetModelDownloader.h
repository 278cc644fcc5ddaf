#pragma once

#include <QString>
#include <QStringList>
#include <expected>

namespace wf {

// The Parakeet model download. For now only its bundle-digest rule, which the
// Parakeet engine re-checks before it loads a model.
struct ParakeetModelDownloader {
    // Lower-case hexadecimal SHA-256 over the regular files below `folder`
    // whose first path component is one of `topLevelEntries` (every file when
    // empty), the ".verified" marker excluded: each file contributes
    // "<relative path>\n<sha256 of the file>\n"; the texts are sorted, joined
    // and hashed as UTF-8. Fails with an English reason ("could not enumerate
    // <folder>", or the read error of a file).
    static std::expected<QString, QString> computeBundleHash(const QString& folder,
                                                             const QStringList& topLevelEntries);
};

} // namespace wf
