#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace wf {

// One complete response of the API; every response closes its connection.
struct EgressHTTPResponse {
    int statusCode = 200;
    QString statusReason;
    std::map<QString, QString> headers; // names exactly as set, compared case-sensitively
    QByteArray body;

    // Body = the message's UTF-8 bytes; headers exactly the plain-text Content-Type.
    static EgressHTTPResponse plain(int statusCode, const QString& statusReason, const QString& message);
    // Body = the value in the API's JSON form; headers exactly the JSON Content-Type.
    static EgressHTTPResponse json(int statusCode, const QString& statusReason, const nlohmann::json& value);
    // The same with a body already in the API's JSON form.
    static EgressHTTPResponse encodedJson(int statusCode, const QString& statusReason, QByteArray body);

    // The bytes written to the socket: status line, the headers sorted by
    // name with "Connection: close" and "Content-Length" added unless an entry
    // of exactly that name exists, an empty line, the body.
    QByteArray serialize() const;

    std::optional<QString> header(const QString& name) const;
};

} // namespace wf
