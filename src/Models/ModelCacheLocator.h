#pragma once

#include "Models/LocalSTTEngine.h"

#include <QString>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

namespace wf {

// Knows the speech-model folders below "models": the Whisper file's path, the
// ".verified" marker, deleting a model, its allocated size, and the one-time
// move of files left in the older layout. Stateless beyond its logger; each
// user makes its own. Any thread; file work runs on the caller's thread.
class ModelCacheLocator {
public:
    using Logger = std::function<void(const QString& message)>;

    static constexpr const char* kVerifiedMarker = ".verified";
    static constexpr const char* kWhisperFileName = "ggml-large-v3.bin";

    // Default logger: info level on the "lifecycle" system log.
    explicit ModelCacheLocator(Logger logger = {});

    // `folder` or the Whisper model folder, plus "ggml-large-v3.bin".
    QString whisperBinURL(const std::optional<QString>& folder = std::nullopt) const;

    // Creates the folder and writes the empty marker atomically; English reason on failure.
    std::expected<void, QString> writeVerifiedFlag(LocalSTTEngine engine,
                                                   const std::optional<QString>& folder = std::nullopt) const;
    // Removes the marker; every error is ignored.
    void clearVerifiedFlag(LocalSTTEngine engine, const std::optional<QString>& folder = std::nullopt) const;
    // Removes the model folder (a missing one is no error). For Parakeet with no
    // folder given, a left-over legacy "parakeet-tdt-v3" folder goes too.
    std::expected<void, QString> deleteCache(LocalSTTEngine engine,
                                             const std::optional<QString>& folder = std::nullopt) const;
    // Allocated bytes of the regular files below the folder (hidden ones
    // included); 0 when the folder is missing.
    std::int64_t diskBytes(LocalSTTEngine engine, const std::optional<QString>& folder = std::nullopt) const;

    // Moves a Whisper file found directly in `modelsRoot` into its folder and
    // carries the marker of a legacy "parakeet-tdt-v3" folder over. Never fails;
    // every outcome goes to the logger.
    void migrateLegacyLayout(const QString& modelsRoot) const;

    static std::int64_t allocatedSize(const QString& folder);

private:
    QString folderFor(LocalSTTEngine engine, const std::optional<QString>& folder) const;
    void migrateLegacyWhisperLayout(const QString& modelsRoot) const;
    void migrateLegacyParakeetLayout(const QString& modelsRoot) const;

    Logger logger_;
};

} // namespace wf
