#pragma once

#include <QString>
#include <array>
#include <optional>

namespace wf {

// The closed vocabulary of Layer-3 fallback reasons (kebab-case raw values).
// Besides it there is one open form, the crash-fallback reason
// "crash-fallback:<backend tag>", which never parses to a case.
enum class SmoothingFallbackReason {
    ok,
    truncated,
    disabled,
    skippedEmpty,
    skippedLength,
    backendUnavailable,
    backendError,
    helperBooting,
    protectedTerm,
    voicecmdGuard,
    timeout,
    sanity,
    overlap,
    lossy,
    lossySubset,
    answerSlip,
    answerSlipWh,
    guardrail,
};

inline constexpr std::array<SmoothingFallbackReason, 18> allSmoothingFallbackReasons{
    SmoothingFallbackReason::ok,
    SmoothingFallbackReason::truncated,
    SmoothingFallbackReason::disabled,
    SmoothingFallbackReason::skippedEmpty,
    SmoothingFallbackReason::skippedLength,
    SmoothingFallbackReason::backendUnavailable,
    SmoothingFallbackReason::backendError,
    SmoothingFallbackReason::helperBooting,
    SmoothingFallbackReason::protectedTerm,
    SmoothingFallbackReason::voicecmdGuard,
    SmoothingFallbackReason::timeout,
    SmoothingFallbackReason::sanity,
    SmoothingFallbackReason::overlap,
    SmoothingFallbackReason::lossy,
    SmoothingFallbackReason::lossySubset,
    SmoothingFallbackReason::answerSlip,
    SmoothingFallbackReason::answerSlipWh,
    SmoothingFallbackReason::guardrail,
};

QString rawValue(SmoothingFallbackReason reason);
// Exact, case-sensitive match against the eighteen raw values.
std::optional<SmoothingFallbackReason> smoothingFallbackReasonFromRaw(const QString& raw);
// Parses a stored history value: the last non-empty ";"-piece (or the whole
// string when there is none), one leading "layer3-" removed, matched exactly.
std::optional<SmoothingFallbackReason> smoothingFallbackReasonFromPersisted(const QString& stored);
// "crash-fallback:" followed by the tag, unchanged.
QString crashFallbackReason(const QString& backendTag);

// The fallback string a history entry stores: the Layer-3 part is absent for an
// absent, "ok" or "disabled" reason, else "layer3-" + reason; a fallback of
// speech-to-text from the remote engine prepends "stt-remote-fallback" (joined
// with ";" when there is a Layer-3 part).
std::optional<QString> combineFallbackReasons(bool sttFallback, const std::optional<QString>& layer3Reason);

} // namespace wf
