#include "Lexicon/LexiconJSON.h"

#include "Settings/SideFileJSON.h"

#include <QDateTime>
#include <cmath>

namespace wf {

ReferenceDate ReferenceDate::now() {
    return {static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - unixOffset};
}

QByteArray LexiconJSON::dump(const nlohmann::json& value) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()) + 16);
    // "/" only ever occurs inside strings in JSON text, so escaping every one
    // escapes exactly the slashes in string values.
    for (char c : text) {
        if (c == '/') {
            out.append('\\');
        }
        out.append(c);
    }
    return out;
}

std::optional<nlohmann::json> LexiconJSON::parse(const QByteArray& bytes) {
    auto value = SideFileJSON::parse(bytes);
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
        return std::unexpected(QStringLiteral("id is not a string"));
    }
    const QString text = string(value);
    const QUuid id = QUuid::fromString(text);
    if (text.size() != 36 || id.isNull()) {
        return std::unexpected(QStringLiteral("id is not a UUID"));
    }
    return id;
}

nlohmann::json LexiconJSON::date(ReferenceDate date) {
    const double seconds = date.secondsSinceReferenceDate;
    // Whole seconds print without a fraction, as the original writer does.
    if (std::trunc(seconds) == seconds && std::fabs(seconds) < 9.0e15) {
        return static_cast<std::int64_t>(seconds);
    }
    return seconds;
}

std::expected<ReferenceDate, QString> LexiconJSON::date(const nlohmann::json& value) {
    if (!value.is_number()) {
        return std::unexpected(QStringLiteral("date is not a number"));
    }
    return ReferenceDate{value.get<double>()};
}

nlohmann::json LexiconJSON::string(const QString& text) { return text.toStdString(); }

QString LexiconJSON::string(const nlohmann::json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

} // namespace wf
