/*
 * Judges and builds endpoint addresses by their text alone. evaluate() lets HTTPS through to any
 * host and relies on isLoopbackHost() for plain HTTP; the log label and the operation address are
 * worked out independently of that verdict.
 */
#include "Net/RemoteEndpointPolicy.h"

#include <QStringList>

namespace wf {

RemoteEndpointPolicy::Verdict RemoteEndpointPolicy::evaluate(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // Checked before the host, so an "ftp" address without a host reports the scheme and not the
    // missing host.
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        return Verdict::unsupportedScheme;
    }
    const QString host = url.host();
    if (host.isEmpty()) {
        return Verdict::missingHost;
    }
    if (scheme == QLatin1String("https")) {
        return Verdict::allowed;
    }
    return isLoopbackHost(host) ? Verdict::allowed : Verdict::insecureRemoteHTTP;
}

bool RemoteEndpointPolicy::isLoopbackHost(const QString& host) {
    QString name = host.toLower();
    while (name.startsWith(QLatin1Char('['))) {
        name.remove(0, 1);
    }
    while (name.endsWith(QLatin1Char(']'))) {
        name.chop(1);
    }
    if (name == QLatin1String("localhost") || name == QLatin1String("::1")) {
        return true;
    }
    // Empty parts are kept so that they count: "127.0.0.1." splits into five parts and is refused,
    // while dropping the empty one would let it pass.
    const QStringList parts = name.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4 || parts.front() != QLatin1String("127")) {
        return false;
    }
    for (const QString& part : parts) {
        if (part.isEmpty()) {
            return false;
        }
        bool ok = false;
        const int number = part.toInt(&ok, 10);
        // Written back it must be the same text: no leading zeros, no sign.
        if (!ok || number < 0 || number > 255 || QString::number(number) != part) {
            return false;
        }
    }
    return true;
}

QString RemoteEndpointPolicy::logLabel(const std::optional<QUrl>& url) {
    if (!url || url->scheme().isEmpty() || url->host().isEmpty()) {
        return {};
    }
    QString host = url->host();
    // A colon in a host means IPv6. Without brackets the port could not be told apart: "::1" with
    // port 8080 becomes "[::1]:8080".
    if (host.contains(QLatin1Char(':'))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    QString label = url->scheme() + QStringLiteral("://") + host;
    // port() is -1 when the address names none, so a default port is not added.
    if (url->port() >= 0) {
        label += QLatin1Char(':') + QString::number(url->port());
    }
    return label;
}

QUrl RemoteEndpointPolicy::operationURL(const QUrl& endpoint, const QString& operation) {
    const QString path = endpoint.path();
    qsizetype begin = 0;
    qsizetype end = path.size();
    while (begin < end && path[begin] == QLatin1Char('/')) {
        ++begin;
    }
    while (end > begin && path[end - 1] == QLatin1Char('/')) {
        --end;
    }
    // `core` serves only for the suffix tests; the new path grows from the original one.
    // "/api/v1/" gives core "api/v1" and, for "chat/completions", the path
    // "/api/v1/chat/completions". An empty path gives "/v1/chat/completions".
    const QString core = path.mid(begin, end - begin);
    if (core.endsWith(operation)) {
        return endpoint;
    }
    const QString component =
        core.endsWith(QLatin1String("v1")) ? operation : QStringLiteral("v1/") + operation;
    QUrl url = endpoint;
    url.setPath(path + (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + component);
    return url;
}

} // namespace wf
