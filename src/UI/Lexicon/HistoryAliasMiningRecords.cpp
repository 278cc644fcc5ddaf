/*
 * Reduces corrected history entries to plain records, testing the summary flag before it reads any
 * field of an entry.
 */
#include "UI/Lexicon/HistoryAliasMiningRecords.h"

#include "History/HistoryEntry.h"

namespace wf {

std::vector<AliasMiningRecord>
HistoryAliasMiningRecords::open(const std::vector<std::shared_ptr<HistoryEntry>>& entries) {
    std::vector<AliasMiningRecord> records;
    for (const auto& entry : entries) {
        if (!entry || !entry->summary().hasUserCorrection) {
            continue;
        }
        // An absent or whitespace-only correction drops the entry here, before its processed text
        // is read.
        const QString correction = entry->userCorrection().value_or(QString());
        if (correction.trimmed().isEmpty()) {
            continue;
        }
        records.push_back({entry->id(), entry->timestamp(), entry->processedText(), correction});
    }
    return records;
}

} // namespace wf
