#pragma once

#include <QByteArray>
#include <QString>

namespace wf {

// A short, single-line, safe excerpt of an HTTP error response body for error
// messages and logs: at most the first 500 bytes, control characters removed,
// echoed bearer tokens blanked out, at most 200 characters plus "…".
// Pure; any thread.
struct HTTPErrorBodySample {
    static QString sanitize(const QByteArray& body);
};

} // namespace wf
