#pragma once

#include "PostProcessing/Smoothing/Layer2Signals.h"
#include "PostProcessing/Smoothing/SmoothingError.h"
#include "PostProcessing/Smoothing/SmoothingGenerationFigures.h"

#include <QString>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

namespace wf {

// The interface every Layer-3 backend implements.
//
// Threads: every operation blocks its calling thread until it is done, and may
// be called from several threads at once (a backend serialises its own state).
// The smoothing step calls them on threads of its deadline race, so a call may
// outlive the dictation that started it: a backend is held by shared_ptr and
// must own everything a running call touches. `stop` is requested when the
// caller gave up (deadline passed, dictation cancelled); long work should
// check it and return early (wired to llama's abort callback, curl's progress
// callback, ...). Backends report failures as SmoothingError; any exception
// that escapes counts as a failure too.
class SmoothingBackend {
public:
    // An answer and, from a backend that runs the model itself, how it was made.
    struct Smoothed {
        QString text;
        std::optional<SmoothingGenerationFigures> figures;
    };

    virtual ~SmoothingBackend() = default;

    // `text` smoothed. With an override present (also an empty one) it is the
    // system prompt; otherwise the backend builds its own.
    virtual std::expected<QString, SmoothingError>
    smooth(const QString& text, const std::optional<QString>& systemPromptOverride, std::stop_token stop) = 0;

    // The same without an override (the remote connection test uses it).
    // NOLINTNEXTLINE(performance-unnecessary-value-param): moved on; clang-tidy 14 misreads std::expected
    std::expected<QString, SmoothingError> smooth(const QString& text, std::stop_token stop = {}) {
        return smooth(text, std::nullopt, std::move(stop));
    }

    // Told the figures a running answer has reached so far (from the
    // answering thread, after each step); a call cut by the deadline has told
    // its last figures before the caller gives up on it. Must not block.
    using FiguresProgress = std::function<void(const SmoothingGenerationFigures&)>;

    // `smooth` with the answer's figures, told to `progress` as they grow.
    // Default: smooth's answer, no figures.
    virtual std::expected<Smoothed, SmoothingError>
    smoothWithFigures(const QString& text, const std::optional<QString>& systemPromptOverride,
                      std::stop_token stop, const FiguresProgress& progress = {});
    // Brings the backend to where the first smooth does not pay for loading.
    // Default: nothing to do.
    virtual std::expected<void, SmoothingError> prepare(std::stop_token stop);

    // Releases what prepare or smooth acquired. Never fails. Default: nothing.
    virtual void teardown() noexcept;

    // The system prompt smooth would use now without an override. Default: absent.
    virtual std::optional<QString> previewSystemPrompt();

    // The system prompt for these Layer-2 signals; the smoothing step passes it
    // to smooth as the override. Default: previewSystemPrompt(), signals ignored.
    virtual std::optional<QString> previewSystemPrompt(const std::optional<Layer2Signals>& adaptiveSignals);
};

} // namespace wf
