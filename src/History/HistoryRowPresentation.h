#pragma once

#include "History/HistoryEntry.h"
#include "History/SmoothingVariant.h"

#include <QString>
#include <optional>
#include <vector>

namespace wf {

// How a history row presents its Layer-3 part.
enum class Layer3RenderMode { smoothed, smoothedUnchanged, skippedTooShort, layer2Fallback, absent };

// What a history row shows of its record. Stateless; main thread (the
// records are the store's). Texts are opened only where a rule needs them.
namespace HistoryRowDecisions {

Layer3RenderMode layer3RenderMode(const HistoryEntry& entry);
// The record's variants of the on-device model, by label order, each id once.
std::vector<SmoothingVariant> existingAppleFMComparisons(const HistoryEntry& entry);
bool canShowCompareAction(const HistoryEntry& entry, bool fmIsReady);
bool hasExpandableContent(const HistoryEntry& entry, bool fmIsReady);
// The stored diff ratio in percent (halves away from zero); none when the
// record has none or it is not a finite number.
std::optional<long long> diffRatioPercent(const HistoryEntry& entry);

} // namespace HistoryRowDecisions

// The German texts of a history row's Layer-2 and Layer-3 parts.
namespace HistoryRowLabels {

QString layerThreeSubtitle(const HistoryEntry& entry);
std::optional<QString> layerThreeBadgeText(const HistoryEntry& entry);
QString layer3SkipBannerTitle(const HistoryEntry& entry);
QString layer3SkipBannerDetail(const HistoryEntry& entry);
QString layer3SkipTooltip(const HistoryEntry& entry);
QString layerTwoSubtitle(const HistoryEntry& entry);
QString shadowHeaderTitle(const HistoryEntry& entry);
QString shadowSkipReasonLabel(const QString& reason);

} // namespace HistoryRowLabels

namespace HistoryInjectDecision {

// The label shown instead of the empty text of a discarded or failed dictation.
std::optional<QString> discardLabel(const std::optional<QString>& decision);

} // namespace HistoryInjectDecision

} // namespace wf
