#pragma once

#include "Models/ModelDownloadState.h"

#include <QString>
#include <expected>
#include <optional>

namespace wf {

// Why a download step failed: an error of the download vocabulary (retried
// when transient), or local file trouble outside it (opening or seeking the
// partial file, reading it for the digest, renaming), which is never retried
// and reaches the caller with the system's description.
struct DownloadFailure {
    std::optional<ModelDownloadError> error;
    QString fileError;
    // A transient error that another attempt would only repeat: a server that
    // went silent before sending a single byte of the file is reported at once
    // instead of being waited for again and again.
    bool noRetry = false;

    static DownloadFailure download(const ModelDownloadError& error) { return {error, {}, false}; }
    static DownloadFailure file(const QString& description) { return {std::nullopt, description, false}; }

    bool isDownloadError() const { return error.has_value(); }
    // English, for logs.
    QString description() const { return error ? error->description() : fileError; }

    bool operator==(const DownloadFailure&) const = default;
};

using DownloadResult = std::expected<void, DownloadFailure>;

} // namespace wf
