#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace wf {

// Collects the lexicon replacements of one dictation run: the lexicon step
// appends while the chain runs, the pipeline reads afterwards and turns the
// snapshot into the history's `LexiconHits` record. Ids are UUID texts in
// their 36-character upper-case form. Created per run; guarded so a reader on
// another thread never sees a half-appended list.
class LexiconHitsCollector {
public:
    struct Hit {
        std::u16string entryID;
        std::u16string term;
        std::u16string surface;
        int count = 0;
        std::u16string layer;
        bool operator==(const Hit&) const = default;
    };
    struct Snapshot {
        std::vector<Hit> term;
        std::vector<Hit> soundsLike;
        bool operator==(const Snapshot&) const = default;
    };

    void recordTerm(Hit hit);
    void recordSoundsLike(Hit hit);
    bool isEmpty() const;
    Snapshot snapshot() const;

private:
    mutable std::mutex lock_;
    std::vector<Hit> term_;
    std::vector<Hit> soundsLike_;
};

} // namespace wf
