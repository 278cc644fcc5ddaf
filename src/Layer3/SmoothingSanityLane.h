#pragma once

#include <QString>
#include <optional>

namespace wf {

// A lane's answer: keep the output, or reject it with a fallback reason (a raw
// SmoothingFallbackReason value).
struct SanityVerdict {
    std::optional<QString> tripReason;

    static SanityVerdict pass() { return {}; }
    static SanityVerdict trip(QString reason) { return {std::move(reason)}; }
    bool tripped() const { return tripReason.has_value(); }
    bool operator==(const SanityVerdict&) const = default;
};

// One independent test comparing the Layer-2 text (input) with a model's
// answer (output). Lanes hold only configuration, never fail and may be
// evaluated from any thread.
class SmoothingSanityLane {
public:
    virtual ~SmoothingSanityLane() = default;
    virtual QString id() const = 0;
    // A German name for people.
    virtual QString displayName() const = 0;
    virtual SanityVerdict evaluate(const QString& input, const QString& output) const = 0;
};

} // namespace wf
