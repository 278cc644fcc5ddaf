#pragma once

#include "History/HistoryDatabase.h"
#include "History/HistoryEntry.h"

#include <QUuid>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace wf {

// One unit of work on the history database: records fetched through it are
// the same objects on every fetch (one object per id), inserts and deletes
// wait for `save`, and a failed save keeps every change pending so the next
// save attempts it again. Main thread.
class HistoryContext {
public:
    explicit HistoryContext(std::unique_ptr<HistoryDatabase> database);

    // Database rows plus pending inserts that match, minus pending deletes.
    std::expected<std::vector<std::shared_ptr<HistoryEntry>>, HistoryDatabaseError>
    fetch(const HistoryDatabase::Query& query);
    void insert(const std::shared_ptr<HistoryEntry>& entry);
    void remove(const std::shared_ptr<HistoryEntry>& entry);
    std::expected<void, HistoryDatabaseError> save();

    bool hasPendingChanges() const;
    bool isInMemory() const { return database_->isInMemory(); }

private:
    std::unique_ptr<HistoryDatabase> database_;
    std::map<QUuid, std::shared_ptr<HistoryEntry>> registered_;
    std::vector<QUuid> pendingInserts_;
    std::set<QUuid> pendingDeletes_;
    // Registered records changed since their last save: a save looks at these
    // alone, never at every record.
    std::shared_ptr<HistoryEntry::ChangeLedger> changed_ = std::make_shared<HistoryEntry::ChangeLedger>();
};

} // namespace wf
