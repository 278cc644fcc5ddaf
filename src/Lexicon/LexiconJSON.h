#pragma once

#include "Lexicon/ReferenceDate.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>

namespace wf {

// The JSON conventions of the lexicon file and the snapshot payload: compact,
// keys sorted, "/" written as "\/", UUIDs in upper case, dates as
// reference-date seconds. Reading failures come back as a short German reason
// ("ist keine gültige UUID"), which the caller prefixes with the key.
struct LexiconJSON {
    static QByteArray dump(const nlohmann::json& value);
    static std::optional<nlohmann::json> parse(const QByteArray& bytes);

    static nlohmann::json uuid(const QUuid& id);
    static std::expected<QUuid, QString> uuid(const nlohmann::json& value);
    static nlohmann::json date(ReferenceDate date, LexiconDateForm form = LexiconDateForm::referenceSeconds);
    static std::expected<ReferenceDate, QString>
    date(const nlohmann::json& value, LexiconDateForm form = LexiconDateForm::referenceSeconds);
    static nlohmann::json string(const QString& text);
    static QString string(const nlohmann::json& value);
    // A JSON integer, or a float with an integral value.
    static std::optional<qint64> integer(const nlohmann::json& value);

    // "„key“ " + reason: how a reading failure names its place.
    static QString keyed(const char* key, const QString& reason) {
        return QStringLiteral("„%1“ %2").arg(QLatin1String(key), reason);
    }
    template <class T>
    static std::expected<T, QString> keyed(const char* key, std::expected<T, QString> result) {
        if (!result) {
            return std::unexpected(keyed(key, result.error()));
        }
        return result;
    }

    // "2026-03-01T09:30:05Z"; the fraction of a second is dropped (rounded
    // down). Years outside 0…9999 get a sign ("-0044-03-15T…Z"); a value
    // beyond any calendar is written as the distant past.
    static QString iso8601(ReferenceDate date);
    // Accepts "YYYY-MM-DDTHH:MM:SS", an optional fraction, and "Z" or an offset
    // "+HH:MM"/"-HH:MM"; a signed year may have more than four digits.
    static std::optional<ReferenceDate> parseISO8601(const QString& text);
};

} // namespace wf
