/*
 * Joins the folder with the pinned model file name and opens that file, turning each failure into
 * a load error.
 */
#include "Transcription/ParakeetBundleLoader.h"

#include "Models/ExpectedModelHashes.h"

#include <QFileInfo>

namespace wf {

TranscriptionExpected<std::shared_ptr<ParakeetRecognizer>> ParakeetBundleLoader::load(const QString& folder) {
    const QString file = ExpectedModelHashes::parakeetModelFileName;
    const QString path = folder + QLatin1Char('/') + file;
    // Checked first because the recogniser reports failure only as null, which could not tell a
    // missing file from a refused one.
    if (!QFileInfo(path).isFile()) {
        return std::unexpected(
            TranscriptionError::parakeetModelLoadFailed(file, QStringLiteral("file not found")));
    }
    auto recognizer = ParakeetRecognizer::load(path);
    if (!recognizer) {
        return std::unexpected(TranscriptionError::parakeetModelLoadFailed(
            file, QStringLiteral("parakeet_init_from_file_with_params returned no model")));
    }
    return recognizer;
}

} // namespace wf
