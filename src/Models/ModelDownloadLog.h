#pragma once

#include "Logging/AppLog.h"
#include "Models/ModelDownloadState.h"

#include <QString>

namespace wf {

// The one log line (system log and JSON-lines file) of a model download that
// ended without its model. Any thread.
struct ModelDownloadLog {
    // A cancellation at notice level ("model download cancelled: <model>",
    // event "model.download.cancel"); every other error at error level
    // ("model download failed: <model>: <description>", event
    // "model.download.fail"). The metadata name the model, the error's case
    // and, where the error has them, the file and the HTTP status.
    static void ended(AppLog::Category category, const QString& model, const ModelDownloadError& error);
};

} // namespace wf
