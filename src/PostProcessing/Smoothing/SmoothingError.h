#pragma once

#include <QString>
#include <cstdint>

namespace wf {

// The one error a Layer-3 backend reports. `errorDescription()` is the German
// text users see; the reason of `backendUnavailable` is an English diagnostic
// and is shown and logged verbatim. An immutable value.
class SmoothingError {
public:
    enum class Case {
        timeout,
        backendUnavailable,
        safetyBlocked,
        contextOverflow,
        modelNotReady,
        helperBooting
    };

    static SmoothingError timeout(std::int64_t afterMs) { return SmoothingError(Case::timeout, afterMs, {}); }
    static SmoothingError backendUnavailable(QString reason) {
        return SmoothingError(Case::backendUnavailable, 0, std::move(reason));
    }
    static SmoothingError safetyBlocked() { return SmoothingError(Case::safetyBlocked, 0, {}); }
    static SmoothingError contextOverflow() { return SmoothingError(Case::contextOverflow, 0, {}); }
    static SmoothingError modelNotReady() { return SmoothingError(Case::modelNotReady, 0, {}); }
    static SmoothingError helperBooting() { return SmoothingError(Case::helperBooting, 0, {}); }

    Case errorCase() const { return case_; }
    // Payload of `timeout`; 0 otherwise.
    std::int64_t afterMs() const { return afterMs_; }
    // Payload of `backendUnavailable`; empty otherwise.
    const QString& reason() const { return reason_; }

    QString errorDescription() const;
    // The error as a diagnostic text: the case name, followed for a payload by
    // its label and value in parentheses, a text as a quoted literal with
    // quotes, backslashes and control characters escaped:
    // `timeout(afterMs: 10000)`, `backendUnavailable(reason: "HTTP 500: x")`.
    QString textForm() const;
    // The type name logs carry for this error.
    static QString typeName() { return QStringLiteral("SmoothingError"); }

    bool operator==(const SmoothingError&) const = default;

private:
    SmoothingError(Case c, std::int64_t afterMs, QString reason)
        : case_(c)
        , afterMs_(afterMs)
        , reason_(std::move(reason)) {}

    Case case_;
    std::int64_t afterMs_;
    QString reason_;
};

} // namespace wf
