#pragma once

#include <QString>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>

namespace wf {

// Why the runtime's answer failed: a plain description (English, as the
// runtime words it), a localized description (what it would show a user) and
// whether the caller's stop ended the request.
struct FoundationModelError {
    QString description;
    QString localizedDescription;
    bool cancelled = false;

    // The request was stopped by its caller before an answer arrived.
    static FoundationModelError cancellation() {
        return {QStringLiteral("cancelled"), QStringLiteral("Der Vorgang wurde abgebrochen."), true};
    }
    bool operator==(const FoundationModelError&) const = default;
};

// Whether the system's default on-device language model can answer now, and
// if not, why (the reason is the runtime's own wording).
struct FoundationModelAvailability {
    std::optional<QString> unavailableReason;

    static FoundationModelAvailability available() { return {}; }
    static FoundationModelAvailability unavailable(QString reason) { return {std::move(reason)}; }
    bool isAvailable() const { return !unavailableReason.has_value(); }
    bool operator==(const FoundationModelAvailability&) const = default;
};

// The operating system's on-device language model: the general-purpose model
// with permissive content transformations, answering one prompt per session.
// Implementations are thread-safe; calls block their calling thread.
class FoundationModelRuntime {
public:
    virtual ~FoundationModelRuntime() = default;

    virtual FoundationModelAvailability availability() = 0;

    // Whether this system has such a model at all (available now or not).
    // Without one, nothing can ever make it available: callers offer and
    // prefer other models instead of reporting it missing.
    virtual bool existsOnThisSystem() const { return true; }

    // One answer in a fresh session with `instructions` as its system prompt, no
    // tools, the runtime's default sampling and at most `maximumResponseTokens`
    // tokens. `stop` ends a request early with a cancellation error.
    virtual std::expected<QString, FoundationModelError> respond(const QString& instructions,
                                                                 const QString& prompt,
                                                                 std::int64_t maximumResponseTokens,
                                                                 std::stop_token stop) = 0;

    // Linux has no on-device foundation model: a stand-in that reports itself
    // unavailable and fails every request, so availability checks, backend
    // fallbacks and their banners take their "not available" paths.
    static std::shared_ptr<FoundationModelRuntime> installed();
};

} // namespace wf
