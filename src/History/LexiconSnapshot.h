#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace wf {

// The whole lexicon as one dictation ran with it, kept once per lexicon hash.
struct LexiconSnapshot {
    QString hash;
    QDateTime createdAt; // first store under this hash (UTC, whole seconds)
    std::int64_t entryCount = 0;
    QString payloadJSON; // the lexicon's canonical JSON payload
    bool operator==(const LexiconSnapshot&) const = default;
};

} // namespace wf
