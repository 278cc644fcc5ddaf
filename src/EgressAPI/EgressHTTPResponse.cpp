/*
 * Builds the API's responses and turns them into the bytes for the socket. The factories only fill
 * in the fields, json() by encoding its value and passing the bytes on to encodedJson(), while
 * serialize() adds the connection and length headers at the very end, so header() doesn't see them
 * on the response itself.
 */
#include "EgressAPI/EgressHTTPResponse.h"

#include "EgressAPI/TranscriptEventJSON.h"

namespace wf {

EgressHTTPResponse EgressHTTPResponse::plain(int statusCode, const QString& statusReason,
                                             const QString& message) {
    return {statusCode,
            statusReason,
            {{QStringLiteral("Content-Type"), QStringLiteral("text/plain; charset=utf-8")}},
            message.toUtf8()};
}

EgressHTTPResponse EgressHTTPResponse::json(int statusCode, const QString& statusReason,
                                            const nlohmann::json& value) {
    return encodedJson(statusCode, statusReason, TranscriptEventJSON::encode(value));
}

EgressHTTPResponse EgressHTTPResponse::encodedJson(int statusCode, const QString& statusReason,
                                                   QByteArray body) {
    return {statusCode,
            statusReason,
            {{QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8")}},
            std::move(body)};
}

QByteArray EgressHTTPResponse::serialize() const {
    // Works on a copy because the method is const and the response keeps just the headers it was
    // given. try_emplace leaves an entry that is already there untouched.
    std::map<QString, QString> all = headers;
    all.try_emplace(QStringLiteral("Connection"), QStringLiteral("close"));
    // Counts bytes, not characters: a plain "é" is two bytes in UTF-8 and gives 2.
    all.try_emplace(QStringLiteral("Content-Length"), QString::number(body.size()));

    QByteArray head = "HTTP/1.1 " + QByteArray::number(statusCode) + ' ' + statusReason.toUtf8() + "\r\n";
    for (const auto& [name, value] : all) {
        head += name.toUtf8() + ": " + value.toUtf8() + "\r\n";
    }
    head += "\r\n";
    return head + body;
}

std::optional<QString> EgressHTTPResponse::header(const QString& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::nullopt : std::optional(found->second);
}

} // namespace wf
