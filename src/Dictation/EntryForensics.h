#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace wf {

// The lexicon as one dictation used it.
struct LexiconForensicSnapshot {
    QString hash;        // SHA-256 hex of the canonical payload
    QString payloadJSON; // the canonical payload
    int entryCount = 0;
    bool operator==(const LexiconForensicSnapshot&) const = default;
};

// The Layer-3 and decision part of a run, stored with its history entry.
struct EntryForensics {
    // The backend's user-facing name and log tag (Layer 3 names them).
    struct Backend {
        QString displayName;
        QString logTag;
        bool operator==(const Backend&) const = default;
    };

    std::optional<Backend> layer3Backend;
    std::optional<QStringList> postprocStages;
    std::optional<QString> smoothingPrompt;
    std::optional<QString> layer3Output;
    std::optional<double> layer3DiffRatio;
    std::optional<QString> injectDecision;
    std::optional<QString> fallbackReason;
    std::optional<std::map<QString, QString>> extraMetadata;

    bool operator==(const EntryForensics&) const = default;

    // No backend, the given stages, `reason` as decision and fallback reason.
    static EntryForensics discarded(const QString& reason, const std::optional<QStringList>& stages);
    // A copy with decision and fallback reason replaced by `reason`.
    EntryForensics blocked(const QString& reason) const;
};

inline EntryForensics EntryForensics::discarded(const QString& reason,
                                                const std::optional<QStringList>& stages) {
    EntryForensics forensics;
    forensics.postprocStages = stages;
    forensics.injectDecision = reason;
    forensics.fallbackReason = reason;
    return forensics;
}

inline EntryForensics EntryForensics::blocked(const QString& reason) const {
    EntryForensics copy = *this;
    copy.injectDecision = reason;
    copy.fallbackReason = reason;
    return copy;
}

} // namespace wf
