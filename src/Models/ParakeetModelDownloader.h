#pragma once

#include "Models/BundleDownloadFlow.h"
#include "Models/ParakeetModelLoader.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <memory>

namespace wf {

class ModelInventoryStore;

// Installs the Parakeet TDT 0.6B v3 bundle into its folder through the bundle
// flow and records it in the inventory. One instance serves one download;
// pause() cancels, and nothing is left to resume.
class ParakeetModelDownloader : public BundleDownloadCoordinator {
public:
    struct Config {
        // The "parakeet-tdt-0.6b-v3" folder.
        QString cacheDir;
        std::shared_ptr<const ParakeetModelLoader> loader;
        // Absent: nothing is recorded.
        ModelInventoryStore* inventory = nullptr;
        QString expectedBundleHash;
        QStringList bundleEntries;
        // The installation date; default: now.
        std::function<QDateTime()> clock;
    };

    explicit ParakeetModelDownloader(Config config);

    // The live loader on the real hub with the pinned digest and entries.
    static Config applicationConfig(const QString& cacheDir, ModelInventoryStore* inventory);

    QString engineDisplayName() const override { return QStringLiteral("Parakeet TDT v3"); }
    void start() override;

    // Lower-case hexadecimal SHA-256 over the regular files below `folder`
    // whose first path component is one of `topLevelEntries` (every file when
    // empty), the ".verified" marker excluded: each file contributes
    // "<relative path>\n<sha256 of the file>\n"; the texts are sorted, joined
    // and hashed as UTF-8. Fails with an English reason ("could not enumerate
    // <folder>", or the read error of a file).
    static std::expected<QString, QString> computeBundleHash(const QString& folder,
                                                             const QStringList& topLevelEntries);

private:
    Config config_;
};

} // namespace wf
