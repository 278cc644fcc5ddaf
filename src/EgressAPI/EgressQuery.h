#pragma once

#include "EgressAPI/EgressApiError.h"
#include "EgressAPI/EgressHTTPRequest.h"
#include "EgressAPI/EgressHistoryProvider.h"

#include <QDateTime>
#include <cstdint>
#include <expected>
#include <optional>

namespace wf {

// How the API reads its query items. Pure functions; any thread.
namespace EgressQuery {

inline constexpr int kDefaultHistoryLimit = 200;
inline constexpr int kMaxHistoryLimit = 1000;

// Decimal integers: an optional sign ("+" only for the unsigned form), then
// ASCII digits only, within range; anything else is none.
std::optional<std::uint64_t> parseUInt64(const QString& text);
std::optional<std::int64_t> parseInt64(const QString& text);

// "since" of the transcript routes: none when absent or not an unsigned
// 64-bit number.
std::optional<std::uint64_t> since(const EgressHTTPRequest& request);

// "/api/v1/history", in the order the endpoint checks them:
// "limit": clamped to 1…1000; 200 when absent, not a number, zero or negative.
int historyLimit(const EgressHTTPRequest& request);
// "format": json (default), csv, markdown or md, any letter case.
std::expected<EgressHistoryFormat, EgressApiError> historyFormat(const EgressHTTPRequest& request);
// "privacy": redacted (default) or full, any letter case.
std::expected<EgressHistoryPrivacy, EgressApiError> historyPrivacy(const EgressHTTPRequest& request);
// "since" wins ("from"/"to" are then ignored, even invalid ones); otherwise
// "from" and "to", both valid dates; otherwise everything. A "from" after
// "to" is not refused.
std::expected<decltype(EgressHistoryRequest::range), EgressApiError>
historyRange(const EgressHTTPRequest& request);

// An RFC 3339 date-time without fractional seconds (zone "Z" or ±hh:mm), or a
// plain "yyyy-MM-dd" meaning midnight UTC; spaces and tabs around are ignored.
std::optional<QDateTime> parseDate(const QString& text);

} // namespace EgressQuery

} // namespace wf
