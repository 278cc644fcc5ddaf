#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace wf {

// The one rule for remote endpoints (speech-to-text, smoothing): HTTPS to any
// host, plain HTTP only to this machine. Pure functions; any thread. Only
// text is compared, no name is resolved.
struct RemoteEndpointPolicy {
    enum class Verdict {
        allowed,            // HTTPS with a host, or HTTP to a loopback host
        insecureRemoteHTTP, // plain HTTP to another machine: refused
        unsupportedScheme,  // no scheme, or neither "http" nor "https"
        missingHost,        // http(s) without a host
    };

    static Verdict evaluate(const QUrl& url);
    // "localhost", "::1" and canonical dotted 127.a.b.c, case-insensitive,
    // enclosing brackets ignored.
    static bool isLoopbackHost(const QString& host);
    // What an endpoint may show in logs: scheme, host (IPv6 in brackets) and
    // an explicit port. Never path, query, fragment or user information;
    // empty for an absent URL or one without scheme or host.
    static QString logLabel(const std::optional<QUrl>& url);
    // The address of an OpenAI-style operation ("audio/transcriptions",
    // "chat/completions") below a configured endpoint: the endpoint itself
    // when its path (outer "/" ignored) already ends in `operation`, else with
    // `operation` appended after a path ending in "v1", or "v1/" + `operation`.
    // Plain text suffixes; exactly one "/" is inserted.
    static QUrl operationURL(const QUrl& endpoint, const QString& operation);
};

} // namespace wf
