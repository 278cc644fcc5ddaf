#include "EgressAPI/EgressHTTPRequest.h"

#include "Text/TextTrim.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace wf {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A byte-order mark at the start stays in the text: dropping it would make
// the bytes before a method vanish from what the checks read.
std::optional<QString> strictUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// %XX escapes to bytes, read as UTF-8; none for a malformed escape or bytes
// that are not UTF-8. A plus sign stays a plus sign.
std::optional<QString> percentDecoded(const QString& value) {
    const QByteArray raw = value.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes.append(raw[i]);
            continue;
        }
        if (i + 2 >= raw.size()) {
            return std::nullopt;
        }
        const int high = hexValue(raw[i + 1]);
        const int low = hexValue(raw[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return strictUtf8(bytes);
}

void splitPathAndQuery(const QString& target, EgressHTTPRequest& request) {
    const qsizetype mark = target.indexOf(QLatin1Char('?'));
    if (mark < 0) {
        request.path = target;
        return;
    }
    request.path = target.left(mark);
    const QStringList pieces = target.mid(mark + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? piece : piece.left(equals);
        const QString raw = equals < 0 ? QString() : piece.mid(equals + 1);
        if (key.isEmpty()) {
            continue;
        }
        request.queryItems[key] = percentDecoded(raw).value_or(raw);
    }
}

// Headers whose value grants or refuses access or frames the message: each
// may appear once. Two Content-Length fields are refused even when they agree
// (a recipient may merge equal ones; this one has no body to frame).
bool isSingleValued(const QString& lowerCaseName) {
    return lowerCaseName == QLatin1String("host") || lowerCaseName == QLatin1String("authorization") ||
           lowerCaseName == QLatin1String("origin") || lowerCaseName == QLatin1String("content-length");
}

bool isSpaceOrTab(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// A field name is a token: letters, digits and the few marks HTTP allows.
bool isToken(QStringView name) {
    static constexpr QLatin1String marks("!#$%&'*+-.^_`|~");
    return !name.isEmpty() && std::ranges::all_of(name, [](QChar c) {
        return c.unicode() < 0x80 && (c.isLetterOrNumber() || marks.contains(c));
    });
}

// The methods HTTP defines: a request with one of these is refused 405 (the
// API serves GET only); any other method is unknown here (501). Methods are
// case-sensitive, so "get" is not GET.
bool isKnownMethod(const QString& method) {
    static const QStringList known{
        QStringLiteral("GET"),     QStringLiteral("HEAD"),   QStringLiteral("POST"),
        QStringLiteral("PUT"),     QStringLiteral("DELETE"), QStringLiteral("CONNECT"),
        QStringLiteral("OPTIONS"), QStringLiteral("TRACE"),  QStringLiteral("PATCH")};
    return known.contains(method);
}

// C0 controls and DEL; a tab only where `tabAllowed` (inside a field value).
bool hasControl(QStringView text, bool tabAllowed) {
    return std::ranges::any_of(text, [tabAllowed](QChar c) {
        return (c.unicode() < 0x20 && !(tabAllowed && c == QLatin1Char('\t'))) || c.unicode() == 0x7F;
    });
}

// A Content-Length is digits only ("+0", "-1", "0, 0" are none) that fit 64 bits.
bool isContentLength(const QString& value) {
    if (value.isEmpty() ||
        !std::ranges::all_of(value, [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })) {
        return false;
    }
    bool fits = false;
    value.toULongLong(&fits);
    return fits;
}

EgressHTTPParseError malformed(const QString& detail) {
    return {EgressHTTPParseError::Kind::malformed, detail};
}

} // namespace

QString EgressHTTPParseError::description() const {
    switch (kind) {
    case Kind::malformed:
        return QStringLiteral("malformed request: ") + detail;
    case Kind::methodNotAllowed:
        return QStringLiteral("method not allowed: ") + detail;
    case Kind::methodNotImplemented:
        return QStringLiteral("method not implemented: ") + detail;
    case Kind::notUTF8:
        return QStringLiteral("request data is not UTF-8");
    case Kind::headerTooLarge:
        return QStringLiteral("request headers exceed size limit");
    case Kind::transferCoding:
        return QStringLiteral("transfer coding not implemented: ") + detail;
    }
    return {};
}

std::optional<qsizetype> EgressHTTPRequest::headerEndIndex(QByteArrayView buffer) {
    if (buffer.size() > kMaxHeadBytes) {
        return -1;
    }
    // The first empty line: a LF followed by CR LF or by another LF. A head
    // of bare LFs ends here as well, so it is answered (and refused by the
    // parser) instead of waiting for a CR LF CR LF that never comes.
    for (qsizetype lf = buffer.indexOf('\n'); lf >= 0; lf = buffer.indexOf('\n', lf + 1)) {
        const QByteArrayView rest = buffer.sliced(lf + 1);
        if (rest.startsWith('\n')) {
            return lf + 2;
        }
        if (rest.startsWith(QByteArrayView("\r\n"))) {
            return lf + 3;
        }
    }
    return std::nullopt;
}

std::expected<EgressHTTPRequest, EgressHTTPParseError> EgressHTTPRequest::parse(QByteArrayView head) {
    if (head.size() > kMaxHeadBytes) {
        return std::unexpected(EgressHTTPParseError{EgressHTTPParseError::Kind::headerTooLarge, {}});
    }
    // A NUL cuts the text short wherever a C string is made of it: one part
    // of the system would read a different head than another.
    if (head.contains('\0')) {
        return std::unexpected(malformed(QStringLiteral("NUL in request head")));
    }
    // ASCII is a subset of UTF-8, so one strict UTF-8 reading covers both.
    const std::optional<QString> text = strictUtf8(head);
    if (!text) {
        return std::unexpected(EgressHTTPParseError{EgressHTTPParseError::Kind::notUTF8, {}});
    }
    const QStringList lines = text->split(QStringLiteral("\r\n"));
    if (lines.isEmpty() || lines.front().isEmpty()) {
        return std::unexpected(malformed(QStringLiteral("empty request line")));
    }
    // A CR or LF that does not end a line is no part of any field: readers
    // that end a line there would see other headers than this one. A head
    // whose lines all end in a bare LF is refused the same way.
    for (const QString& line : lines) {
        if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n'))) {
            return std::unexpected(malformed(QStringLiteral("bare CR or LF in request head")));
        }
    }
    if (hasControl(lines.front(), false)) {
        return std::unexpected(malformed(QStringLiteral("control character in request line")));
    }
    const QStringList parts = lines.front().split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (parts.size() != 3) {
        return std::unexpected(malformed(QStringLiteral("invalid request line")));
    }
    // A method is a token from the line's first byte on: a byte-order mark,
    // or any other byte that no token holds, is no method at all.
    if (!isToken(parts[0])) {
        return std::unexpected(malformed(QStringLiteral("invalid method")));
    }
    EgressHTTPRequest request;
    request.method = parts[0];
    if (request.method != QLatin1String("GET")) {
        return std::unexpected(EgressHTTPParseError{isKnownMethod(request.method)
                                                        ? EgressHTTPParseError::Kind::methodNotAllowed
                                                        : EgressHTTPParseError::Kind::methodNotImplemented,
                                                    request.method});
    }
    // "HTTP/1." and one digit. A later minor version than 1.1 is answered as
    // 1.1, the way HTTP/1.1 tells a server to; anything else is no version.
    const QString& version = parts[2];
    if (version.size() != 8 || !version.startsWith(QLatin1String("HTTP/1.")) || !version.at(7).isDigit() ||
        version.at(7).unicode() > '9') {
        return std::unexpected(malformed(QStringLiteral("unsupported HTTP version ") + parts[2]));
    }
    request.httpVersion = parts[2];
    splitPathAndQuery(parts[1], request);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.isEmpty()) {
            break;
        }
        // A line that begins with white space continues the one before it
        // (an obsolete folding) or, first of all, hides a field from readers
        // that drop it: neither is read.
        if (isSpaceOrTab(line.front())) {
            return std::unexpected(malformed(QStringLiteral("folded header line")));
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            return std::unexpected(malformed(QStringLiteral("header line without colon")));
        }
        // "Host : x" is no Host field to every reader: refused, not guessed.
        if (colon > 0 && isSpaceOrTab(line.at(colon - 1))) {
            return std::unexpected(malformed(QStringLiteral("whitespace before header colon")));
        }
        if (!isToken(QStringView(line).left(colon))) {
            return std::unexpected(malformed(QStringLiteral("invalid header name")));
        }
        const QString name = line.left(colon).toLower();
        const QString value = trimSpacesAndTabs(QStringView(line).mid(colon + 1));
        if (hasControl(value, true)) {
            return std::unexpected(
                malformed(QStringLiteral("control character in ") + name + QStringLiteral(" header")));
        }
        // Two values for a header that decides access leave it to chance
        // which one a check reads; such a request is refused outright.
        if (isSingleValued(name) && request.headers.contains(name)) {
            return std::unexpected(
                malformed(QStringLiteral("duplicate ") + name + QStringLiteral(" header")));
        }
        request.headers[name] = value;
    }
    // The request has no body, but a reader in front of this server frames it
    // by these fields: a length that is not one number, or a length beside a
    // transfer coding, could make it read the next request where this one
    // reads a body.
    const std::optional<QString> length = request.header(QStringLiteral("content-length"));
    if (length && !isContentLength(*length)) {
        return std::unexpected(malformed(QStringLiteral("invalid content-length")));
    }
    if (const std::optional<QString> coding = request.header(QStringLiteral("transfer-encoding"))) {
        if (length) {
            return std::unexpected(malformed(QStringLiteral("transfer-encoding with content-length")));
        }
        if (request.httpVersion == QLatin1String("HTTP/1.0")) {
            return std::unexpected(malformed(QStringLiteral("transfer-encoding in HTTP/1.0")));
        }
        return std::unexpected(EgressHTTPParseError{EgressHTTPParseError::Kind::transferCoding, *coding});
    }
    if (request.httpVersion != QLatin1String("HTTP/1.0") &&
        !request.headers.contains(QStringLiteral("host"))) {
        return std::unexpected(malformed(QStringLiteral("missing host header")));
    }
    return request;
}

std::optional<QString> EgressHTTPRequest::bearerToken() const {
    const std::optional<QString> value = header(QStringLiteral("authorization"));
    if (!value) {
        return std::nullopt;
    }
    const QString trimmed = value->trimmed();
    if (!trimmed.toLower().startsWith(QLatin1String("bearer "))) {
        return std::nullopt;
    }
    const QString token = trimSpacesAndTabs(trimmed.mid(7));
    if (token.isEmpty()) {
        return std::nullopt;
    }
    return token;
}

std::optional<QString> EgressHTTPRequest::header(const QString& lowerCaseName) const {
    const auto found = headers.find(lowerCaseName);
    return found == headers.end() ? std::nullopt : std::optional(found->second);
}

std::optional<QString> EgressHTTPRequest::query(const QString& key) const {
    const auto found = queryItems.find(key);
    return found == queryItems.end() ? std::nullopt : std::optional(found->second);
}

} // namespace wf
