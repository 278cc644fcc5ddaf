#pragma once

#include "History/HistoryDatabase.h"
#include "History/HistoryEntry.h"

#include <QHash>
#include <QUuid>
#include <memory>
#include <set>
#include <vector>

namespace wf {

// The unit of work over the history's records in memory: one object per id,
// inserts, changes and deletes collected until `takeChanges` hands them to
// the database as one batch. GUI thread.
class HistoryContext {
public:
    // Records read from the database join the known ones; a record whose id
    // is known already (or deleted since) is left out. Returns those taken.
    std::vector<std::shared_ptr<HistoryEntry>> adopt(std::vector<std::shared_ptr<HistoryEntry>> read);
    std::shared_ptr<HistoryEntry> find(const QUuid& id) const;
    void insert(const std::shared_ptr<HistoryEntry>& entry);
    void remove(const std::shared_ptr<HistoryEntry>& entry);
    // Every change since the last batch; from here on the records count as
    // saved (the database keeps a batch it could not write and tries again).
    HistoryDatabase::Changes takeChanges();

    bool hasPendingChanges() const;
    // The records with changes not yet taken into a batch.
    std::vector<std::shared_ptr<HistoryEntry>> unsaved() const;

private:
    QHash<QUuid, std::shared_ptr<HistoryEntry>> registered_;
    std::vector<QUuid> pendingInserts_;
    std::set<QUuid> pendingDeletes_;
    std::set<QUuid> deleted_;
    // Registered records changed since their last batch: a batch looks at
    // these alone, never at every record.
    std::shared_ptr<HistoryEntry::ChangeLedger> changed_ = std::make_shared<HistoryEntry::ChangeLedger>();
};

} // namespace wf
