#pragma once

#include "Transcription/STTBackendConfig.h"

namespace wf {

// The `stt` settings group ("stt-backend.json").
struct STTSettings {
    STTBackendConfig backend;

    bool operator==(const STTSettings&) const = default;
};

} // namespace wf
