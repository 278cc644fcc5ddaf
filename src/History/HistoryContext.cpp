#include "History/HistoryContext.h"

#include <algorithm>

namespace wf {

HistoryContext::HistoryContext(std::unique_ptr<HistoryDatabase> database)
    : database_(std::move(database)) {}

std::expected<std::vector<std::shared_ptr<HistoryEntry>>, HistoryDatabaseError>
HistoryContext::fetch(const HistoryDatabase::Query& query) {
    HistoryDatabase::Query unlimited = query;
    unlimited.limit.reset();
    auto rows = database_->fetch(
        query.limit && pendingDeletes_.empty() && pendingInserts_.empty() ? query : unlimited);
    if (!rows) {
        return std::unexpected(rows.error());
    }
    std::vector<std::shared_ptr<HistoryEntry>> result;
    for (auto& fields : *rows) {
        if (pendingDeletes_.contains(fields.id)) {
            continue;
        }
        auto& slot = registered_[fields.id];
        if (!slot) {
            slot = HistoryEntry::fromStored(std::move(fields));
            slot->reportChangesTo(changed_);
        }
        result.push_back(slot);
    }
    bool addedPending = false;
    for (const QUuid& id : pendingInserts_) {
        const auto& entry = registered_.at(id);
        if (query.id && *query.id != id) {
            continue;
        }
        if (query.olderThan && !(entry->timestamp() < *query.olderThan)) {
            continue;
        }
        result.push_back(entry);
        addedPending = true;
    }
    if (addedPending && query.newestFirst) {
        std::stable_sort(result.begin(), result.end(),
                         [](const auto& a, const auto& b) { return a->timestamp() > b->timestamp(); });
    }
    if (query.limit && static_cast<int>(result.size()) > *query.limit) {
        result.resize(static_cast<std::size_t>(std::max(0, *query.limit)));
    }
    return result;
}

void HistoryContext::insert(const std::shared_ptr<HistoryEntry>& entry) {
    const QUuid id = entry->id();
    if (registered_.contains(id)) {
        return; // an id the database already has: the store never creates one twice
    }
    registered_[id] = entry;
    entry->reportChangesTo(changed_);
    pendingInserts_.push_back(id);
}

void HistoryContext::remove(const std::shared_ptr<HistoryEntry>& entry) {
    const QUuid id = entry->id();
    const auto pending = std::find(pendingInserts_.begin(), pendingInserts_.end(), id);
    if (pending != pendingInserts_.end()) {
        pendingInserts_.erase(pending);
        registered_.erase(id);
        return;
    }
    pendingDeletes_.insert(id);
}

bool HistoryContext::hasPendingChanges() const {
    if (!pendingInserts_.empty() || !pendingDeletes_.empty()) {
        return true;
    }
    return std::any_of(changed_->begin(), changed_->end(), [this](const QUuid& id) {
        const auto found = registered_.find(id);
        return found != registered_.end() && found->second->hasUnsavedChanges();
    });
}

std::expected<void, HistoryDatabaseError> HistoryContext::save() {
    HistoryDatabase::Changes changes;
    const std::set<QUuid> inserting(pendingInserts_.begin(), pendingInserts_.end());
    for (const QUuid& id : pendingInserts_) {
        changes.inserts.push_back(registered_.at(id)->stored());
    }
    std::vector<std::shared_ptr<HistoryEntry>> saving;
    for (const QUuid& id : std::set<QUuid>(changed_->begin(), changed_->end())) {
        const auto found = registered_.find(id);
        if (found != registered_.end() && found->second->hasUnsavedChanges() && !inserting.contains(id) &&
            !pendingDeletes_.contains(id)) {
            changes.updates.push_back(found->second->stored());
            saving.push_back(found->second);
        }
    }
    changes.deletes.assign(pendingDeletes_.begin(), pendingDeletes_.end());
    if (changes.inserts.empty() && changes.updates.empty() && changes.deletes.empty()) {
        changed_->clear();
        return {};
    }
    if (auto applied = database_->apply(changes); !applied) {
        return applied;
    }
    for (const QUuid& id : pendingDeletes_) {
        registered_.erase(id);
    }
    for (const QUuid& id : pendingInserts_) {
        registered_.at(id)->markSaved();
    }
    for (const auto& entry : saving) {
        entry->markSaved();
    }
    changed_->clear();
    pendingInserts_.clear();
    pendingDeletes_.clear();
    return {};
}

} // namespace wf
