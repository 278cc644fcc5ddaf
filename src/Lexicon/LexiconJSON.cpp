/*
 * Converts ids, dates, texts and whole numbers to and from JSON values, and JSON trees to and from
 * bytes. The reading functions for ids and dates check the type first and return a reason instead
 * of throwing. Dates are held as seconds since the reference date; the ISO 8601 form goes through
 * Unix seconds, with unixOffset as the shift between the two. iso8601 and parseISO8601 mirror each
 * other, so a change to the form of one must be matched in the other.
 */
#include "Lexicon/LexiconJSON.h"

#include "Storage/SideFileJSON.h"

#include <QDateTime>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace wf {

ReferenceDate ReferenceDate::now() {
    // Dividing by 1000.0 keeps the milliseconds as a fraction; the offset then moves the count
    // from 1970 to the reference date.
    return {static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - unixOffset};
}

QByteArray LexiconJSON::dump(const nlohmann::json& value) {
    // An indent of -1 gives one compact line, and false leaves non-ASCII characters as UTF-8. The
    // replace handler puts a replacement character where the bytes are not valid UTF-8; the
    // default handler would throw.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()) + 16);
    // "/" only ever occurs inside strings in JSON text, so escaping every one
    // escapes exactly the slashes in string values.
    for (char c : text) {
        // The text 10/20 is written as 10\/20, which a JSON parser reads back as the same string.
        if (c == '/') {
            out.append('\\');
        }
        out.append(c);
    }
    return out;
}

std::optional<nlohmann::json> LexiconJSON::parse(const QByteArray& bytes) {
    auto value = SideFileJSON::parse(bytes);
    // A discarded value is how nlohmann marks a failed parse; callers get an empty optional
    // instead and need not know that state.
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

nlohmann::json LexiconJSON::uuid(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::expected<QUuid, QString> LexiconJSON::uuid(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::unexpected(QStringLiteral("ist kein Text"));
    }
    const QString text = string(value);
    const QUuid id = QUuid::fromString(text);
    // QUuid also reads the form in braces, which has 38 characters, so the length check admits
    // only the plain form with 36. A null id means that the text did not parse or was the nil
    // UUID.
    if (text.size() != 36 || id.isNull()) {
        return std::unexpected(QStringLiteral("ist keine gültige UUID"));
    }
    return id;
}

nlohmann::json LexiconJSON::date(ReferenceDate date, LexiconDateForm form) {
    if (form == LexiconDateForm::iso8601) {
        return string(iso8601(date));
    }
    const double seconds = date.secondsSinceReferenceDate;
    // Whole seconds print without a fraction, as the original writer does.
    if (std::trunc(seconds) == seconds && std::fabs(seconds) < 9.0e15) {
        return static_cast<std::int64_t>(seconds);
    }
    return seconds;
}

std::expected<ReferenceDate, QString> LexiconJSON::date(const nlohmann::json& value, LexiconDateForm form) {
    if (form == LexiconDateForm::iso8601) {
        if (!value.is_string()) {
            return std::unexpected(QStringLiteral("ist kein Text"));
        }
        if (auto parsed = parseISO8601(string(value))) {
            return *parsed;
        }
        return std::unexpected(QStringLiteral("ist kein ISO-8601-Datum mit Uhrzeit"));
    }
    if (!value.is_number()) {
        return std::unexpected(QStringLiteral("ist keine Zahl"));
    }
    return ReferenceDate{value.get<double>()};
}

nlohmann::json LexiconJSON::string(const QString& text) {
    return text.toStdString();
}

QString LexiconJSON::string(const nlohmann::json& value) {
    // The value must be a string, since get_ref throws for other types; the callers here check
    // that first.
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::optional<qint64> LexiconJSON::integer(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The range is tested before the cast, because casting a double that does not fit is
        // undefined. 3.0 gives 3, while 3.5 gives nothing.
        if (std::isfinite(number) && std::fabs(number) < 9.0e15 &&
            number == static_cast<double>(static_cast<qint64>(number))) {
            return static_cast<qint64>(number);
        }
    }
    return std::nullopt;
}

QString LexiconJSON::iso8601(ReferenceDate date) {
    using namespace std::chrono;
    // About 28 000 years either side of 1970: within what the calendar types hold.
    constexpr double limit = 9.0e11;
    // Rounding goes down, not towards zero: half a second before 1970 becomes -1, written as
    // 1969-12-31T23:59:59Z.
    double unix = std::floor(date.unixSeconds());
    if (!std::isfinite(unix) || std::fabs(unix) > limit) {
        unix = ReferenceDate::distantPast().unixSeconds();
    }
    const sys_seconds point{seconds{static_cast<std::int64_t>(unix)}};
    // The day is rounded down as well, so the time of day is never negative: second -1 falls on
    // the day before 1970 at 23:59:59.
    const sys_days day = floor<days>(point);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{point - day};
    const int year = static_cast<int>(ymd.year());
    const auto two = [](long value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    // The sign is written apart from the digits, so that the padding counts digits only: -44
    // becomes -0044 and 12000 becomes +12000.
    QString text = year < 0 ? QStringLiteral("-") : (year > 9999 ? QStringLiteral("+") : QString());
    text += QStringLiteral("%1").arg(std::abs(year), 4, 10, QLatin1Char('0'));
    text += QLatin1Char('-') + two(static_cast<unsigned>(ymd.month())) + QLatin1Char('-') +
            two(static_cast<unsigned>(ymd.day())) + QLatin1Char('T') + two(time.hours().count()) +
            QLatin1Char(':') + two(time.minutes().count()) + QLatin1Char(':') + two(time.seconds().count()) +
            QLatin1Char('Z');
    return text;
}

std::optional<ReferenceDate> LexiconJSON::parseISO8601(const QString& text) {
    using namespace std::chrono;
    qsizetype pos = 0;
    const qsizetype size = text.size();
    const auto isDigit = [&](qsizetype at) {
        return at < size && text[at] >= QLatin1Char('0') && text[at] <= QLatin1Char('9');
    };
    // Reads exactly `count` digits.
    const auto number = [&](int count, int& out) {
        out = 0;
        for (int i = 0; i < count; ++i) {
            if (!isDigit(pos)) {
                return false;
            }
            out = out * 10 + (text[pos++].unicode() - u'0');
        }
        return true;
    };
    // Moves on by one character only on a match, so a failed try can be followed by a test for
    // another character.
    const auto literal = [&](char16_t c, char16_t alternative = 0) {
        if (pos < size &&
            (text[pos].unicode() == c || (alternative != 0 && text[pos].unicode() == alternative))) {
            ++pos;
            return true;
        }
        return false;
    };

    int sign = 1;
    bool signedYear = false;
    if (literal(u'-')) {
        sign = -1;
        signedYear = true;
    } else if (literal(u'+')) {
        signedYear = true;
    }
    qsizetype yearDigits = 0;
    // The digits are counted without moving the position; the number reader then takes exactly
    // that many.
    while (isDigit(pos + yearDigits)) {
        ++yearDigits;
    }
    // Five digits need a sign: +12000 is accepted, 12000 is not.
    if (signedYear ? (yearDigits < 4 || yearDigits > 5) : yearDigits != 4) {
        return std::nullopt;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!number(static_cast<int>(yearDigits), year) || !literal(u'-') || !number(2, month) ||
        !literal(u'-') || !number(2, day) || !literal(u'T', u't') || !number(2, hour) || !literal(u':') ||
        !number(2, minute) || !literal(u':') || !number(2, second)) {
        return std::nullopt;
    }
    double fraction = 0;
    if (literal(u'.')) {
        // Each digit weighs a tenth of the one before it: .25 adds 0.2 and 0.05. A point with no
        // digit after it is refused.
        double scale = 0.1;
        const qsizetype start = pos;
        while (isDigit(pos)) {
            fraction += scale * (text[pos++].unicode() - u'0');
            scale /= 10;
        }
        if (pos == start) {
            return std::nullopt;
        }
    }
    int offsetSeconds = 0;
    if (!literal(u'Z', u'z')) {
        int offsetSign = 1;
        if (literal(u'-')) {
            offsetSign = -1;
        } else if (!literal(u'+')) {
            return std::nullopt;
        }
        int offsetHours = 0;
        int offsetMinutes = 0;
        if (!number(2, offsetHours) || !literal(u':') || !number(2, offsetMinutes) || offsetHours > 23 ||
            offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = offsetSign * (offsetHours * 3600 + offsetMinutes * 60);
    }
    const year_month_day ymd{std::chrono::year{sign * year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    // Trailing text is refused, and so is second 60. The date must be checked before it is turned
    // into days, because 2026-02-30 would otherwise count as 2 March.
    if (pos != size || !ymd.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const std::int64_t dayCount = sys_days{ymd}.time_since_epoch().count();
    // The offset is subtracted because a zone with a plus sign runs ahead of UTC: 09:30 at +02:00
    // is 07:30 UTC, 7200 seconds less.
    const double unix =
        static_cast<double>(dayCount * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds) + fraction;
    return ReferenceDate{unix - ReferenceDate::unixOffset};
}

} // namespace wf
