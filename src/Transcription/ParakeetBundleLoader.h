#pragma once

#include "Transcription/ParakeetRecognizer.h"

namespace wf {

// Opens the Parakeet model found in its bundle folder: one ggml file (the
// vocabulary is inside it). Stateless; any thread; blocks while the model loads.
struct ParakeetBundleLoader {
    // `parakeetModelLoadFailed(file, reason)` when the file is missing or the
    // library refuses it.
    static TranscriptionExpected<std::shared_ptr<ParakeetRecognizer>> load(const QString& folder);
};

} // namespace wf
