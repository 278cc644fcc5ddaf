#pragma once

#include "EgressAPI/EgressPartialEvent.h"
#include "History/TranscriptEvent.h"

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <vector>

namespace wf {

// The API's one JSON form, read by other programs: one line without
// insignificant blanks, keys sorted, "/" not escaped, non-ASCII written as
// UTF-8, absent optional fields left out (never null), identifiers as
// upper-case hyphenated UUIDs, instants as ISO-8601 in UTC with whole
// seconds (a fraction is cut off) and the suffix Z. Stateless; any thread.
namespace TranscriptEventJSON {

nlohmann::json toJson(const TranscriptEvent& event);
nlohmann::json toJson(const EgressPartialEvent& event);
nlohmann::json toJson(const std::vector<TranscriptEvent>& events);

// A value as the UTF-8 bytes of its single-line form. Never fails: a text
// that is not valid UTF-8 gets replacement characters.
QByteArray encode(const nlohmann::json& value);
QByteArray encode(const TranscriptEvent& event);
QByteArray encode(const EgressPartialEvent& event);

// "2026-03-01T09:15:02Z".
QString timestamp(const QDateTime& instant);

} // namespace TranscriptEventJSON

} // namespace wf
