#pragma once

#include "History/HistoryRowLayerStrings.h"
#include "History/SmoothingVariant.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace wf {

// The texts of a stored comparison variant: its block's info text, the
// forensics sheet's tag label and explanation, and the error line of a
// failed comparison. Only the prompt styles "minimal" and "user" have their
// own texts; anything else reads as a variant of an older version.
namespace ComparisonTexts {

QString infoTooltip(const SmoothingVariant& variant);
// The variant's text as plain text whose web addresses are links.
StyledText body(const SmoothingVariant& variant);
// None without a tag; an unknown tag shows as stored.
std::optional<QString> tagDisplayName(const std::optional<QString>& tag);
QString tagExplanation(const std::optional<QString>& tag);
// Whether the variant's prompt is known not to follow the sectioned layout.
bool expectsFlatPrompt(const std::optional<QString>& tag);
// "412 ms"
QString latency(std::int64_t milliseconds);
// "Vergleich fehlgeschlagen: " + the error.
QString failureLine(const QString& error);

} // namespace ComparisonTexts

} // namespace wf
