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
// reference-date seconds.
struct LexiconJSON {
    static QByteArray dump(const nlohmann::json& value);
    static std::optional<nlohmann::json> parse(const QByteArray& bytes);

    static nlohmann::json uuid(const QUuid& id);
    static std::expected<QUuid, QString> uuid(const nlohmann::json& value);
    static nlohmann::json date(ReferenceDate date);
    static std::expected<ReferenceDate, QString> date(const nlohmann::json& value);
    static nlohmann::json string(const QString& text);
    static QString string(const nlohmann::json& value);
};

} // namespace wf
