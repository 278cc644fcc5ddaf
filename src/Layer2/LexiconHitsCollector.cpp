/*
 * Keeps two lists of hits behind one mutex, which each method holds for its whole body.
 */
#include "Layer2/LexiconHitsCollector.h"

namespace wf {

void LexiconHitsCollector::recordTerm(Hit hit) {
    std::lock_guard guard(lock_);
    term_.push_back(std::move(hit));
}

void LexiconHitsCollector::recordSoundsLike(Hit hit) {
    std::lock_guard guard(lock_);
    soundsLike_.push_back(std::move(hit));
}

bool LexiconHitsCollector::isEmpty() const {
    std::lock_guard guard(lock_);
    return term_.empty() && soundsLike_.empty();
}

LexiconHitsCollector::Snapshot LexiconHitsCollector::snapshot() const {
    std::lock_guard guard(lock_);
    // Copies both lists under the same lock, so they show the same moment.
    return Snapshot{term_, soundsLike_};
}

} // namespace wf
