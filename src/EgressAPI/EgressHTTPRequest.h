#pragma once

#include <QByteArrayView>
#include <QString>
#include <expected>
#include <map>
#include <optional>

namespace wf {

// Why a request head could not be parsed. The session answers each with its
// own plain response; `description()` is for the log only.
struct EgressHTTPParseError {
    // methodNotAllowed: a method HTTP defines, other than GET;
    // methodNotImplemented: any other method ("get" included: methods are
    // case-sensitive); transferCoding: a Transfer-Encoding, which this server
    // does not speak.
    enum class Kind {
        malformed,
        methodNotAllowed,
        methodNotImplemented,
        notUTF8,
        headerTooLarge,
        transferCoding
    };
    Kind kind = Kind::malformed;
    // malformed: what is wrong; methodNotAllowed, methodNotImplemented: the
    // method as sent; transferCoding: the field's value
    QString detail;

    QString description() const;
    bool operator==(const EgressHTTPParseError&) const = default;
};

// One parsed request of the API's HTTP subset: a single GET without body per
// connection. Pure values and functions; any thread.
struct EgressHTTPRequest {
    // The most a connection's buffer may hold while its head is looked for.
    static constexpr qsizetype kMaxHeadBytes = 8192;

    QString method;                        // as sent; "GET" after a successful parse
    QString path;                          // the target before "?", exactly as sent
    std::map<QString, QString> queryItems; // keys as sent, values percent-decoded
    QString httpVersion;                   // as sent; begins with "HTTP/1."
    std::map<QString, QString> headers;    // names lower-cased and trimmed, values trimmed

    // Where the header block of `buffer` ends (the offset past its empty
    // line: CR LF CR LF, or a bare LF's LF LF / LF CR LF, which the parser
    // refuses); none while it is incomplete; -1 when the buffer holds more
    // than kMaxHeadBytes (too large, terminator or not).
    static std::optional<qsizetype> headerEndIndex(QByteArrayView buffer);

    // Parses the bytes up to headerEndIndex().
    static std::expected<EgressHTTPRequest, EgressHTTPParseError> parse(QByteArrayView head);

    // The token of a "Bearer" authorization header, case kept; none otherwise.
    std::optional<QString> bearerToken() const;

    std::optional<QString> header(const QString& lowerCaseName) const;
    std::optional<QString> query(const QString& key) const;
};

} // namespace wf
