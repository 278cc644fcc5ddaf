/*
 * Tracks which record objects are live and which of them still have to be written. `adopt` and
 * `insert` register an object and hand it the shared ledger `changed_`, whose ids are only hints:
 * each reader checks them against `registered_` and the record's own unsaved state. `remove`
 * unregisters at once, and `takeChanges` turns the collected ids into one batch and resets them.
 */
#include "History/HistoryContext.h"

#include <algorithm>

namespace wf {

std::vector<std::shared_ptr<HistoryEntry>>
HistoryContext::adopt(std::vector<std::shared_ptr<HistoryEntry>> read) {
    // Kept in place: a second list of a long history would be as long again.
    registered_.reserve(static_cast<qsizetype>(registered_.size() + read.size()));
    auto kept = read.begin();
    for (auto& entry : read) {
        const QUuid& id = entry->id();
        // Because each record is registered as the loop goes, a second copy of an id within `read`
        // is dropped too.
        if (deleted_.contains(id) || registered_.contains(id)) {
            continue;
        }
        registered_.insert(id, entry);
        entry->reportChangesTo(changed_);
        // Until a record is skipped, both names refer to the same slot, and moving it onto itself
        // must be avoided. With A, B, C read and B known, C moves into B's slot and A, C are
        // returned.
        if (&*kept != &entry) {
            *kept = std::move(entry);
        }
        ++kept;
    }
    read.erase(kept, read.end());
    return read;
}

std::shared_ptr<HistoryEntry> HistoryContext::find(const QUuid& id) const {
    return registered_.value(id);
}

void HistoryContext::insert(const std::shared_ptr<HistoryEntry>& entry) {
    const QUuid id = entry->id();
    if (registered_.contains(id)) {
        return; // an id the database already has: the store never creates one twice
    }
    registered_.insert(id, entry);
    entry->reportChangesTo(changed_);
    pendingInserts_.push_back(id);
}

void HistoryContext::remove(const std::shared_ptr<HistoryEntry>& entry) {
    const QUuid id = entry->id();
    registered_.remove(id);
    const auto pending = std::find(pendingInserts_.begin(), pendingInserts_.end(), id);
    // The database has not been handed this record yet, so forgetting the insert is enough; no
    // delete is queued.
    if (pending != pendingInserts_.end()) {
        pendingInserts_.erase(pending);
        return;
    }
    pendingDeletes_.insert(id);
    // A read still under way must not bring the record back.
    deleted_.insert(id);
}

bool HistoryContext::hasPendingChanges() const {
    if (!pendingInserts_.empty() || !pendingDeletes_.empty()) {
        return true;
    }
    // The ledger may still name records that were removed or have been saved since, so an id alone
    // proves no pending change.
    return std::any_of(changed_->begin(), changed_->end(), [this](const QUuid& id) {
        const auto found = registered_.constFind(id);
        return found != registered_.constEnd() && (*found)->hasUnsavedChanges();
    });
}

std::vector<std::shared_ptr<HistoryEntry>> HistoryContext::unsaved() const {
    std::vector<std::shared_ptr<HistoryEntry>> records;
    // The set merges both sources so that a record appears once; the result is ordered by id, not
    // by time.
    std::set<QUuid> ids(pendingInserts_.begin(), pendingInserts_.end());
    ids.insert(changed_->begin(), changed_->end());
    for (const QUuid& id : ids) {
        const auto found = registered_.constFind(id);
        if (found != registered_.constEnd() && (*found)->hasUnsavedChanges()) {
            records.push_back(*found);
        }
    }
    return records;
}

HistoryDatabase::Changes HistoryContext::takeChanges() {
    HistoryDatabase::Changes changes;
    const std::set<QUuid> inserting(pendingInserts_.begin(), pendingInserts_.end());
    for (const QUuid& id : pendingInserts_) {
        // The id is always registered here, because `remove` also takes it out of
        // `pendingInserts_`.
        const auto& entry = registered_[id];
        changes.inserts.push_back(entry->stored());
        entry->markSaved();
    }
    // Iterates over a copy, so the loop does not depend on what `markSaved` does to the ledger.
    for (const QUuid& id : std::set<QUuid>(changed_->begin(), changed_->end())) {
        const auto found = registered_.constFind(id);
        // A new record that was also changed goes out only as an insert, which already carries its
        // current fields.
        if (found != registered_.constEnd() && (*found)->hasUnsavedChanges() && !inserting.contains(id)) {
            changes.updates.push_back((*found)->stored());
            (*found)->markSaved();
        }
    }
    changes.deletes.assign(pendingDeletes_.begin(), pendingDeletes_.end());
    // `deleted_` is deliberately not cleared: `adopt` has to refuse those ids even after the
    // delete has been handed over.
    changed_->clear();
    pendingInserts_.clear();
    pendingDeletes_.clear();
    return changes;
}

} // namespace wf
