#pragma once

#include "History/HistoryEntry.h"
#include "History/HistoryStats.h"

#include <QDateTime>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace wf {

// The statistics of the store's list, kept up to date as records come and
// change, so that asking for them costs the number of applications, not the
// number of records. An append adds its record; a write that changes a
// record's word count moves the total by the difference. What the figures
// cannot follow exactly (records read in or taken out, a record's
// application, application name or time changed) makes the next call count
// the whole list afresh. It also knows whether the list is still in time
// order, which the store's count of older records relies on.
//
// Watches the records of the list (`HistoryEntry::watchWith`); the store
// hands it every change of the list. GUI thread only.
class HistoryStatsTally final : public HistoryEntry::Watcher {
public:
    using Entries = std::vector<std::shared_ptr<HistoryEntry>>;

    // `entries` is the store's list, newest first.
    HistoryStats statistics(const Entries& entries, const QDateTime& now);
    // Whether every record of `entries` is no older than the one after it.
    // Only a record whose time was rewritten can break the order; the list
    // is checked once after that.
    bool timesInOrder(const Entries& entries);

    // `entry` went into the list at the place its time gives it.
    void appended(const HistoryEntry& entry);
    // The list changed otherwise (read in, merged, records taken out).
    void invalidate() { current_ = false; }

    void changing(const HistoryEntry& entry) override;
    void changed(const HistoryEntry& entry) override;

private:
    // What the figures read of one record.
    struct Counted {
        std::int64_t wordCount = 0;
        std::optional<QString> bundleID;
        std::optional<QString> name;
        QDateTime timestamp;
        static Counted of(const HistoryEntry& entry);
    };
    struct App {
        qint64 count = 0;
        // The name of the newest record of the application that has one.
        std::optional<QString> name;
        QDateTime nameTime;
    };
    void recount(const Entries& entries);

    // The kept figures equal a count of the list.
    bool current_ = false;
    // The list is known to be in time order, newest first.
    bool ordered_ = true;
    qint64 totalWords_ = 0;
    std::map<QString, App> apps_;
    std::optional<Counted> before_;
};

} // namespace wf
