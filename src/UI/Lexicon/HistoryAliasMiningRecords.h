#pragma once

#include "Lexicon/LexiconAliasMiner.h"

#include <memory>
#include <vector>

namespace wf {

class HistoryEntry;

// Opens the history entries the alias miner reads. GUI thread (history
// entries live there); the records can then go to a worker.
struct HistoryAliasMiningRecords {
    // One record per corrected entry, in the order given: id, time, processed
    // text and correction, opened with the current field cipher. Entries
    // without a correction cost no decryption; a field that cannot be opened
    // reads as "", which the miner skips.
    static std::vector<AliasMiningRecord> open(const std::vector<std::shared_ptr<HistoryEntry>>& entries);
};

} // namespace wf
