#include "History/HistoryStatsTally.h"

#include <algorithm>

namespace wf {

HistoryStatsTally::Counted HistoryStatsTally::Counted::of(const HistoryEntry& entry) {
    const auto& summary = entry.summary();
    return {summary.wordCount, summary.targetAppBundleID, summary.targetAppName, summary.timestamp};
}

void HistoryStatsTally::recount(const Entries& entries) {
    totalWords_ = 0;
    apps_.clear();
    ordered_ = true;
    const HistoryEntry* previous = nullptr;
    for (const auto& entry : entries) {
        const auto& summary = entry->summary();
        totalWords_ += summary.wordCount;
        if (summary.targetAppBundleID) {
            App& app = apps_[*summary.targetAppBundleID];
            ++app.count;
            // Newest first: the first name met is the newest.
            if (summary.targetAppName && !app.name) {
                app.name = summary.targetAppName;
                app.nameTime = summary.timestamp;
            }
        }
        if (previous != nullptr && previous->timestamp() < summary.timestamp) {
            ordered_ = false;
        }
        previous = entry.get();
    }
    current_ = true;
}

HistoryStats HistoryStatsTally::statistics(const Entries& entries, const QDateTime& now) {
    HistoryStats stats;
    if (!current_) {
        recount(entries);
    }
    if (entries.empty()) {
        return stats;
    }
    stats.oldestTimestamp = entries.back()->timestamp();
    stats.totalCount = static_cast<qint64>(entries.size());
    stats.totalWords = totalWords_;
    const double days = static_cast<double>(stats.oldestTimestamp->msecsTo(now)) / 1000.0 / 86400.0;
    stats.perDayAvg = static_cast<double>(stats.totalCount) / std::max(days, 1.0);
    stats.distinctAppCount = static_cast<qint64>(apps_.size());
    // By count, most first; applications of equal count by id, as the map has them.
    std::vector<const std::pair<const QString, App>*> ranked;
    ranked.reserve(apps_.size());
    for (const auto& app : apps_) {
        ranked.push_back(&app);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto* a, const auto* b) { return a->second.count > b->second.count; });
    for (const auto* app : ranked) {
        stats.topAppBundleIDs << app->first;
        stats.topAppDisplayNames << app->second.name.value_or(app->first);
    }
    return stats;
}

bool HistoryStatsTally::timesInOrder(const Entries& entries) {
    if (!ordered_) {
        ordered_ = std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a->timestamp() > b->timestamp();
        });
    }
    return ordered_;
}

void HistoryStatsTally::appended(const HistoryEntry& entry) {
    if (!current_ || !ordered_) {
        // Where the record went says which name is the newest only in an
        // ordered list.
        current_ = false;
        return;
    }
    const auto& summary = entry.summary();
    totalWords_ += summary.wordCount;
    if (summary.targetAppBundleID) {
        App& app = apps_[*summary.targetAppBundleID];
        ++app.count;
        // A record of the same time as the name's went in behind it.
        if (summary.targetAppName && (!app.name || summary.timestamp > app.nameTime)) {
            app.name = summary.targetAppName;
            app.nameTime = summary.timestamp;
        }
    }
}

void HistoryStatsTally::changing(const HistoryEntry& entry) {
    before_ = Counted::of(entry);
}

void HistoryStatsTally::changed(const HistoryEntry& entry) {
    if (!before_) {
        return;
    }
    const Counted before = *std::exchange(before_, std::nullopt);
    const auto& after = entry.summary();
    if (after.timestamp != before.timestamp) {
        // The record keeps its place in the list, which may now be out of order.
        ordered_ = false;
        current_ = false;
    }
    if (after.targetAppBundleID != before.bundleID || after.targetAppName != before.name) {
        // Which record holds an application's newest name takes the list to tell.
        current_ = false;
    }
    if (current_) {
        totalWords_ += after.wordCount - before.wordCount;
    }
}

} // namespace wf
