/*
 * Turns query parameters and date texts into typed values. The number and date parsers check the
 * characters themselves before calling Qt's conversions, which accept more, such as surrounding
 * blanks. The request readers differ in how they treat bad input: since() and historyLimit() fall
 * back to none or the default, while the format, privacy and range readers return an API error.
 * Leaving a reader's parameters out altogether is not an error and selects a default. Nothing is
 * kept between calls.
 */
#include "EgressAPI/EgressQuery.h"

#include "Text/TextTrim.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>
#include <limits>

namespace wf::EgressQuery {

namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool allDigits(QStringView text) {
    if (text.isEmpty()) {
        return false;
    }
    for (QChar c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

// Digits of a fixed width starting at `at`, or -1.
int fixedNumber(QStringView text, qsizetype at, qsizetype width) {
    // The digit test keeps out text such as "+5", which toInt() would take as a number.
    if (at + width > text.size() || !allDigits(text.mid(at, width))) {
        return -1;
    }
    return text.mid(at, width).toInt();
}

// "yyyy-MM-dd" at the start of `text`.
std::optional<QDate> datePart(QStringView text) {
    if (text.size() < 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-')) {
        return std::nullopt;
    }
    const int year = fixedNumber(text, 0, 4);
    const int month = fixedNumber(text, 5, 2);
    const int day = fixedNumber(text, 8, 2);
    const QDate date(year, month, day);
    // The year needs its own test: QDate accepts negative years, so the -1 of a failed read could
    // otherwise form a valid date. isValid() refuses days such as 30 February.
    if (year < 0 || month < 0 || day < 0 || !date.isValid()) {
        return std::nullopt;
    }
    return date;
}

// "yyyy-MM-ddTHH:mm:ss" followed by "Z" or "±hh:mm", nothing else.
std::optional<QDateTime> internetDateTime(QStringView text) {
    const auto date = datePart(text);
    // The length test comes before the indexing; 20 is the shortest form, 19 characters of date
    // and time plus "Z".
    if (!date || text.size() < 20 || text[10] != QLatin1Char('T') || text[13] != QLatin1Char(':') ||
        text[16] != QLatin1Char(':')) {
        return std::nullopt;
    }
    const int hour = fixedNumber(text, 11, 2);
    const int minute = fixedNumber(text, 14, 2);
    const int second = fixedNumber(text, 17, 2);
    // A failed read gives -1 and is caught here as well; hour 24 and second 60 are refused.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    // Whatever follows the seconds has to be the zone, so fractional seconds as in "12:00:00.5Z"
    // are refused.
    const QStringView zone = text.mid(19);
    int offsetSeconds = 0;
    if (zone == QLatin1String("Z")) {
        offsetSeconds = 0;
    } else if (zone.size() == 6 && (zone[0] == QLatin1Char('+') || zone[0] == QLatin1Char('-')) &&
               zone[3] == QLatin1Char(':')) {
        const int hours = fixedNumber(zone, 1, 2);
        const int minutes = fixedNumber(zone, 4, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone[0] == QLatin1Char('-') ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // The offset is subtracted to reach UTC: "12:00:00+02:00" has an offset of 7200 s and becomes
    // 10:00:00 UTC.
    return QDateTime(*date, QTime(hour, minute, second), QTimeZone::utc()).addSecs(-offsetSeconds);
}

} // namespace

std::optional<std::uint64_t> parseUInt64(const QString& text) {
    const QStringView digits =
        text.startsWith(QLatin1Char('+')) ? QStringView(text).mid(1) : QStringView(text);
    // One leading '+' is allowed, a '-' is not. Empty text and a lone '+' fail here, and a value
    // above the 64-bit range fails in the conversion.
    if (!allDigits(digits)) {
        return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 10);
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
}

std::optional<std::int64_t> parseInt64(const QString& text) {
    const bool signedText = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'));
    if (!allDigits(signedText ? QStringView(text).mid(1) : QStringView(text))) {
        return std::nullopt;
    }
    bool ok = false;
    // The whole text is converted, sign included, so the lowest value, which has no positive
    // counterpart, still fits.
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

std::optional<std::uint64_t> since(const EgressHTTPRequest& request) {
    // A missing and a malformed `since` look the same to the caller here, unlike in
    // historyRange(), which refuses a malformed one.
    const auto text = request.query(QStringLiteral("since"));
    return text ? parseUInt64(*text) : std::nullopt;
}

int historyLimit(const EgressHTTPRequest& request) {
    const auto text = request.query(QStringLiteral("limit"));
    const auto value = text ? parseInt64(*text) : std::nullopt;
    // Missing, malformed, overflowing, zero and negative limits all take the default; larger ones
    // are cut to the maximum before the cast to int.
    if (!value || *value <= 0) {
        return kDefaultHistoryLimit;
    }
    return static_cast<int>(std::min<std::int64_t>(*value, kMaxHistoryLimit));
}

std::expected<EgressHistoryFormat, EgressApiError> historyFormat(const EgressHTTPRequest& request) {
    const QString text = request.query(QStringLiteral("format")).value_or(QStringLiteral("json")).toLower();
    if (text == QLatin1String("json")) {
        return EgressHistoryFormat::json;
    }
    if (text == QLatin1String("csv")) {
        return EgressHistoryFormat::csv;
    }
    if (text == QLatin1String("markdown") || text == QLatin1String("md")) {
        return EgressHistoryFormat::markdown;
    }
    return std::unexpected(EgressApiError::unsupportedFormat);
}

std::expected<EgressHistoryPrivacy, EgressApiError> historyPrivacy(const EgressHTTPRequest& request) {
    const QString text =
        request.query(QStringLiteral("privacy")).value_or(QStringLiteral("redacted")).toLower();
    if (text == QLatin1String("redacted")) {
        return EgressHistoryPrivacy::redacted;
    }
    if (text == QLatin1String("full")) {
        return EgressHistoryPrivacy::full;
    }
    return std::unexpected(EgressApiError::unknownPrivacy);
}

std::expected<decltype(EgressHistoryRequest::range), EgressApiError>
historyRange(const EgressHTTPRequest& request) {
    // `since` wins: when it is present, `from` and `to` are not read, even if `since` is malformed
    // and the request fails.
    if (const auto text = request.query(QStringLiteral("since"))) {
        const auto value = parseUInt64(*text);
        if (!value) {
            return std::unexpected(EgressApiError::invalidSince);
        }
        return EgressHistoryRequest::SinceSeq{*value};
    }
    const auto fromText = request.query(QStringLiteral("from"));
    const auto toText = request.query(QStringLiteral("to"));
    if (fromText || toText) {
        const auto from = fromText ? parseDate(*fromText) : std::nullopt;
        const auto to = toText ? parseDate(*toText) : std::nullopt;
        // Both ends are needed: a range with one end missing is refused just like an unreadable
        // date.
        if (!from || !to) {
            return std::unexpected(EgressApiError::invalidDateRange);
        }
        return EgressHistoryRequest::DateRange{*from, *to};
    }
    return EgressHistoryRequest::SinceSeq{};
}

std::optional<QDateTime> parseDate(const QString& text) {
    const QString trimmed = trimSpacesAndTabs(text);
    if (auto instant = internetDateTime(trimmed)) {
        return instant;
    }
    // datePart() reads only the first ten characters, so the length test is what refuses text
    // after the date. "2024-05-01" becomes 00:00 UTC of that day.
    if (trimmed.size() == 10) {
        if (const auto date = datePart(trimmed)) {
            return QDateTime(*date, QTime(0, 0), QTimeZone::utc());
        }
    }
    return std::nullopt;
}

} // namespace wf::EgressQuery
