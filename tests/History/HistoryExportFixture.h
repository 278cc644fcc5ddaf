#pragma once

#include "History/HistoryEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <vector>

namespace wf::test {

// Three records that exercise every export path: sealed texts with "/",
// umlauts, a quote, a comma and a line break; variants, hits and extra
// metadata; a peak of minus infinity, a NaN probability and rating 0.
std::vector<std::shared_ptr<HistoryEntry>> exportFixtureEntries();
QDateTime exportFixtureNow();

// Compares `actual` with the committed file; with WF_UPDATE_GOLDEN=1 writes it.
// Returns an empty text when equal, else a description of the difference.
QString compareWithGolden(const QString& name, const QByteArray& actual);

} // namespace wf::test
