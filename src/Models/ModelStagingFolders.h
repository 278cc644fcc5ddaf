#pragma once

#include <QString>
#include <QStringList>
#include <expected>

namespace wf {

// The private folders bundle downloads fetch into before they move the
// finished files into a model folder: ".parakeet-download-<uuid>" and
// ".vad-download-<uuid>" inside "models".
struct ModelStagingFolders {
    static constexpr const char* kParakeetPrefix = ".parakeet-download-";
    static constexpr const char* kVadPrefix = ".vad-download-";

    // Creates `<parent>/<prefix><new uuid>` (with its parents) and returns its
    // path, or the system's reason.
    static std::expected<QString, QString> create(const QString& parent, const QString& prefix);

    // Removes every staging folder left in `modelsRoot` by a run that never
    // finished (a crash or a killed process): call once at launch, before any
    // download starts. Logs one line naming what was removed (and one per
    // folder that could not be removed); logs nothing when there was nothing.
    // Returns the names removed.
    static QStringList sweep(const QString& modelsRoot);
};

} // namespace wf
