#pragma once

#include <QDateTime>
#include <QStringList>
#include <optional>

namespace wf {

// The figures of the statistics tiles over the store's list (see HistoryStatsTally).
struct HistoryStats {
    std::optional<QDateTime> oldestTimestamp;
    qint64 totalCount = 0;
    qint64 totalWords = 0;
    qint64 distinctAppCount = 0;
    QStringList topAppBundleIDs;    // most entries first
    QStringList topAppDisplayNames; // same order; the newest entry's name, else the id
    double perDayAvg = 0;
};

} // namespace wf
