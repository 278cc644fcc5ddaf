#pragma once

#include "Layer3/LLMSmoother.h"

#include <memory>
#include <optional>

namespace wf {

// Layer 3 as the pipeline calls it: the smoothing of one dictation and the
// shadow run of a dictation skipped for length. Blocks the calling worker;
// never the GUI thread.
class Layer3Smoothing {
public:
    virtual ~Layer3Smoothing() = default;
    // `settings` are the run's, captured at its start.
    virtual LLMSmootherResult smooth(const QString& raw, const QString& processed,
                                     const Layer2Signals& signals,
                                     const LLMSmoother::RunSettings& settings) = 0;
    // Absent while another shadow run is in flight.
    virtual std::optional<LLMSmootherResult> smoothShadow(const QString& raw, const QString& processed,
                                                          const LLMSmoother::RunSettings& settings) = 0;

    // The banner after a dictation whose smoothing was skipped because the
    // helper process was still starting.
    static QString helperBootingNotice() {
        return QStringLiteral(
            "Helper bootete noch — Glättung übersprungen, Layer-2-Text wurde eingefügt. Beim "
            "nächsten Diktat in einigen Sekunden sollte sie wieder greifen.");
    }
};

// The production smoother behind that interface.
class LLMSmootherLayer3 final : public Layer3Smoothing {
public:
    explicit LLMSmootherLayer3(std::shared_ptr<LLMSmoother> smoother)
        : smoother_(std::move(smoother)) {}
    LLMSmootherResult smooth(const QString& raw, const QString& processed, const Layer2Signals& signals,
                             const LLMSmoother::RunSettings& settings) override {
        return smoother_->smooth(raw, processed, signals, settings);
    }
    std::optional<LLMSmootherResult> smoothShadow(const QString& raw, const QString& processed,
                                                  const LLMSmoother::RunSettings& settings) override {
        return smoother_->smoothShadow(raw, processed, settings);
    }

private:
    std::shared_ptr<LLMSmoother> smoother_;
};

} // namespace wf
