/*
 * Decides from the Host and Origin headers whether a request may go on, and turns a refusal into
 * an API error, its message and a log word. denial() first reduces Host to a bare lower-case name
 * and tests it against the access and authentication modes, then compares Origin with the full
 * Host text. The origin step reads the port from Host and relies on the host step having found it
 * well formed. Nothing is kept between calls.
 */
#include "EgressAPI/EgressHostPolicy.h"

#include <QStringList>
#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <variant>

namespace wf {

namespace {

using IPv4 = std::array<std::uint8_t, 4>;
using IPv6 = std::array<std::uint8_t, 16>;
using IPLiteral = std::variant<IPv4, IPv6>;

// Dotted-quad IPv4, failing that IPv6 text form, as the system parses them.
std::optional<IPLiteral> ipLiteral(const QString& name) {
    const QByteArray text = name.toUtf8();
    if (text.contains('\0')) {
        return std::nullopt;
    }
    IPv4 v4{};
    if (inet_pton(AF_INET, text.constData(), v4.data()) == 1) {
        return v4;
    }
    IPv6 v6{};
    if (inet_pton(AF_INET6, text.constData(), v6.data()) == 1) {
        return v6;
    }
    return std::nullopt;
}

bool isLoopbackLiteral(const IPLiteral& literal) {
    if (const auto* v4 = std::get_if<IPv4>(&literal)) {
        return (*v4)[0] == 127;
    }
    const IPv6& v6 = std::get<IPv6>(literal);
    const auto zeros = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (v6[i] != 0) {
                return false;
            }
        }
        return true;
    };
    if (zeros(15) && v6[15] == 1) {
        return true;
    }
    return zeros(10) && v6[10] == 0xFF && v6[11] == 0xFF && v6[12] == 127;
}

bool isLoopbackName(const QString& name) {
    if (name == QLatin1String("localhost")) {
        return true;
    }
    const auto literal = ipLiteral(name);
    return literal && isLoopbackLiteral(*literal);
}

bool isPort(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // toUInt accepts surrounding blanks and a sign; a port is digits only.
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    // An empty text leaves `ok` false, so "localhost:" is refused; so does a number too large for
    // uint.
    return ok && value <= 65535;
}

// The host name of a Host value (without port, lower-cased), or none when the
// value is not a well-formed authority.
std::optional<QString> hostname(const QString& authority) {
    const QString value = authority.toLower();
    if (value.startsWith(QLatin1Char('['))) {
        const qsizetype close = value.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return std::nullopt;
        }
        // For "[::1]:8080" `close` is 4, `inside` becomes "::1" and `rest` becomes ":8080".
        const QString inside = value.mid(1, close - 1);
        const QString rest = value.mid(close + 1);
        if (rest.isEmpty()) {
            return inside;
        }
        if (rest.startsWith(QLatin1Char(':')) && isPort(rest.mid(1))) {
            return inside;
        }
        return std::nullopt;
    }
    const QStringList pieces = value.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    // An IPv6 address without brackets splits into more than two pieces, or starts with an empty
    // one as "::1" does, and is refused. User info before an '@' is refused too.
    if (pieces.front().isEmpty() || pieces.front().contains(QLatin1Char('@')) || pieces.size() > 2) {
        return std::nullopt;
    }
    if (pieces.size() == 2 && !isPort(pieces[1])) {
        return std::nullopt;
    }
    return pieces.front();
}

bool allowsHost(const QString& host, EgressAccessMode accessMode, EgressAuthenticationMode authMode) {
    const std::optional<QString> name = hostname(host);
    if (!name) {
        return false;
    }
    if (isLoopbackName(*name)) {
        return true;
    }
    if (accessMode != EgressAccessMode::lanPlaintext) {
        return false;
    }
    // With a bearer token in LAN mode a well-formed name of any kind passes; without one, the name
    // itself is tested below.
    if (authMode == EgressAuthenticationMode::bearerToken) {
        return true;
    }
    if (ipLiteral(*name)) {
        return true;
    }
    return name->endsWith(QLatin1String(".local")) || !name->contains(QLatin1Char('.'));
}

// The port of a well-formed Host value; 80 (plain HTTP's) when it names none.
int portOf(const QString& authority) {
    // The bracket position keeps colons inside an IPv6 literal from being taken for the port's:
    // "[::1]" has its last colon at 2, before the bracket at 4, and gives 80.
    const qsizetype close = authority.lastIndexOf(QLatin1Char(']'));
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon < 0 || colon < close) {
        return 80;
    }
    return authority.mid(colon + 1).toInt();
}

// The server speaks plain HTTP only: a page of an "https" origin, or of the
// same host on another port, is another origin.
bool isSameOrigin(const QString& origin, const std::optional<QString>& host, std::optional<int> serverPort) {
    if (!host) {
        return false;
    }
    if (origin.toLower() != QLatin1String("http://") + host->toLower()) {
        return false;
    }
    // Matching headers are not enough: if both name port 3000 and the server answers on 8080, the
    // origin is refused.
    return !serverPort || portOf(*host) == *serverPort;
}

} // namespace

std::optional<EgressHostPolicy::Denial> EgressHostPolicy::denial(const std::optional<QString>& host,
                                                                 const std::optional<QString>& origin,
                                                                 EgressAccessMode accessMode,
                                                                 EgressAuthenticationMode authMode,
                                                                 std::optional<int> serverPort) {
    // A missing Host skips this test, but a request that then carries an Origin is still refused
    // below. When both headers fail, the host denial is the one reported.
    if (host && !allowsHost(*host, accessMode, authMode)) {
        return Denial::host;
    }
    if (origin && !isSameOrigin(*origin, host, serverPort)) {
        return Denial::origin;
    }
    return std::nullopt;
}

EgressApiError EgressHostPolicy::error(Denial denial, EgressAccessMode accessMode) {
    if (denial == Denial::origin) {
        return EgressApiError::originNotAllowed;
    }
    return accessMode == EgressAccessMode::lanPlaintext ? EgressApiError::hostNotAllowedOnLan
                                                        : EgressApiError::hostNotAllowed;
}

QString EgressHostPolicy::message(Denial denial, EgressAccessMode accessMode) {
    return egressApiErrorMessage(error(denial, accessMode));
}

QString EgressHostPolicy::rawValue(Denial denial) {
    return denial == Denial::host ? QStringLiteral("host") : QStringLiteral("origin");
}

bool EgressHostPolicy::isLoopback(const QString& address) {
    const auto literal = ipLiteral(address);
    return literal && isLoopbackLiteral(*literal);
}

} // namespace wf
