#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace wf {

// A short, single-line, safe excerpt of an HTTP error response body for error
// messages and logs: at most the first 500 bytes, control characters removed,
// echoed bearer tokens and the caller's secrets blanked out, at most 200
// characters plus "…". Pure; any thread.
struct HTTPErrorBodySample {
    static constexpr const char* redacted = "<redacted>";

    // `secrets`: every key or token the request was sent with; wherever the
    // body echoes one (as it stands, JSON-escaped or percent-encoded) it
    // becomes "<redacted>" before anything is cut, so no part of it survives.
    static QString sanitize(const QByteArray& body, const QList<QString>& secrets = {});
};

} // namespace wf
