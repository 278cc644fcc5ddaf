#pragma once

#include "PostProcessing/Smoothing/SmoothingRemoteConfig.h"

#include <QString>

namespace wf {

// The remote smoothing configuration in "smoothing-remote.json"
// ({"schemaVersion": 1, "config": {...}}, compact). Used by the settings
// object on the main thread; caches nothing, every load reads the file anew.
class SmoothingRemoteStore {
public:
    static constexpr int kSchemaVersion = 1;

    explicit SmoothingRemoteStore(QString filePath);

    // "smoothing-remote.json" in the settings folder.
    static QString defaultFile();

    const QString& filePath() const { return filePath_; }

    // Never fails: the stored configuration, or the empty one for a missing,
    // unreadable or rejected file (a rejected file is moved aside).
    SmoothingRemoteConfig load() const;
    // Writes the file atomically, creating its folder; a failure is logged.
    void save(const SmoothingRemoteConfig& config) const;

private:
    QString filePath_;
};

} // namespace wf
