#pragma once

#include "PostProcessing/Smoothing/Layer2Signals.h"

#include <QString>
#include <functional>
#include <optional>

namespace wf {

// How a backend obtains its system prompt: a base builder and, for backends
// that adapt the prompt to a dictation, an adaptive builder. The backend
// selector makes one per backend; the backend asks `resolve` before each
// request and `preview` to show or precompute a prompt.
//
// Threads: the builders run on the caller's thread (a backend's worker or the
// smoothing step's race thread) and must read only a thread-safe snapshot of
// what they need (Layer-3 settings, activation state, lexicon terms). They
// never wait for the GUI thread: the GUI thread may itself be waiting for the
// smoothing that called them.
struct SystemPromptBuilders {
    // The backend's normal prompt from the current settings. Unset: "".
    std::function<QString()> base{};
    // The prompt adapted to one dictation's Layer-2 signals; unset for backends
    // without adaptive prompting.
    std::function<QString(const Layer2Signals&)> adaptive{};

    // With signals and an adaptive builder its prompt for them, else `base`.
    QString preview(const std::optional<Layer2Signals>& adaptiveSignals = std::nullopt) const;
    // A given override unchanged (also an empty one, the builders are not
    // called), else `base`.
    QString resolve(const std::optional<QString>& override = std::nullopt) const;
};

} // namespace wf
