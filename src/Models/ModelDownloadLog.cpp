/*
 * Turns the error that ended a download into a single structured log entry, with the file and
 * status added only where the error carries them.
 */
#include "Models/ModelDownloadLog.h"

namespace wf {

void ModelDownloadLog::ended(AppLog::Category category, const QString& model,
                             const ModelDownloadError& error) {
    LogMeta meta{{QStringLiteral("model"), model}, {QStringLiteral("error"), error.kindName()}};
    if (!error.fileLabel.isEmpty()) {
        meta[QStringLiteral("file")] = error.fileLabel;
    }
    if (error.status != 0) {
        meta[QStringLiteral("status")] = QString::number(error.status);
    }
    // Cancelling is not treated as a failure: this branch attaches no LogError and returns early,
    // since falling through would log the same download a second time as an error.
    if (error.kind == ModelDownloadError::Kind::cancelled) {
        AppLog::emit(category, AppLog::Level::notice, QStringLiteral("model download cancelled: ") + model,
                     QStringLiteral("model.download.cancel"), meta);
        return;
    }
    AppLog::emit(category, AppLog::Level::error,
                 QStringLiteral("model download failed: %1: %2").arg(model, error.description()),
                 QStringLiteral("model.download.fail"), meta, std::nullopt,
                 LogError{QStringLiteral("ModelDownloadError"), error.description()});
}

} // namespace wf
