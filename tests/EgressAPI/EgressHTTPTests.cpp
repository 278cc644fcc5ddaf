/*
 * Pins down how a raw HTTP request head becomes a request or a typed error, and which bytes a
 * response turns into. Most tests are tables of inputs, run through parse() and compared with the
 * exact error kind and detail, so the wording of a detail and the order in which checks fire are
 * part of what is fixed here. Separate tests cover finding the end of a head in a growing buffer,
 * reading the bearer token and serialising responses.
 */
#include "EgressAPI/EgressHTTPRequest.h"
#include "EgressAPI/EgressHTTPResponse.h"
#include "EgressTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wf {
namespace {

using Kind = EgressHTTPParseError::Kind;

TEST(HTTPRequest, RequestLinesAndVersions) {
    // Rows without a third value expect HTTP/1.1; the version is compared just for heads that
    // parse.
    struct Case {
        QByteArray head;
        std::optional<EgressHTTPParseError> error; // none: parsed
        QString version = QStringLiteral("HTTP/1.1");
    };
    // Several rows break more than one rule and so fix the order of checks. POST with HTTP/2 is
    // reported as a refused method, not as a bad version, and rows without a Host header still get
    // their request line error. Exactly one space separates the three parts: a doubled, leading or
    // trailing space makes the line invalid. Bytes that are not UTF-8 have their own kind, whereas
    // a valid non-ASCII path is accepted.
    const std::vector<Case> cases{
        {"GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.0\r\n\r\n", std::nullopt, QStringLiteral("HTTP/1.0")},
        {"GET /  HTTP/1.1\r\n\r\n",
         EgressHTTPParseError{Kind::malformed, QStringLiteral("invalid request line")}},
        {"GET  / HTTP/1.1\r\n\r\n",
         EgressHTTPParseError{Kind::malformed, QStringLiteral("invalid request line")}},
        {"GET / HTTP/1.1 \r\n\r\n",
         EgressHTTPParseError{Kind::malformed, QStringLiteral("invalid request line")}},
        {" GET / HTTP/1.1\r\n\r\n",
         EgressHTTPParseError{Kind::malformed, QStringLiteral("invalid request line")}},
        {"\r\n\r\n", EgressHTTPParseError{Kind::malformed, QStringLiteral("empty request line")}},
        {"", EgressHTTPParseError{Kind::malformed, QStringLiteral("empty request line")}},
        {"POST / HTTP/2\r\n\r\n", EgressHTTPParseError{Kind::methodNotAllowed, QStringLiteral("POST")}},
        {"OPTIONS / HTTP/1.1\r\n\r\n",
         EgressHTTPParseError{Kind::methodNotAllowed, QStringLiteral("OPTIONS")}},
        {"HEAD / HTTP/1.1\r\n\r\n", EgressHTTPParseError{Kind::methodNotAllowed, QStringLiteral("HEAD")}},
        {"GET / HTTP/2\r\n\r\n",
         EgressHTTPParseError{Kind::malformed, QStringLiteral("unsupported HTTP version HTTP/2")}},
        {"GET / http/1.1\r\n\r\n",
         EgressHTTPParseError{Kind::malformed, QStringLiteral("unsupported HTTP version http/1.1")}},
        {"GET /\xff HTTP/1.1\r\n\r\n", EgressHTTPParseError{Kind::notUTF8, {}}},
        {"GET /caf\xc3\xa9 HTTP/1.1\r\nHost: localhost\r\n\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = EgressHTTPRequest::parse(c.head);
        if (c.error) {
            ASSERT_FALSE(parsed) << c.head.toStdString();
            EXPECT_EQ(parsed.error(), *c.error) << c.head.toStdString();
        } else {
            // The streamed operands are evaluated only when the assertion fails, so error() is not
            // touched on a head that parsed.
            ASSERT_TRUE(parsed) << c.head.toStdString() << parsed.error().description().toStdString();
            EXPECT_EQ(parsed->method, QStringLiteral("GET"));
            EXPECT_EQ(parsed->httpVersion, c.version);
        }
    }
    // The description puts a phrase for the kind in front of the detail, which is the offending
    // method for a refused method.
    EXPECT_EQ(EgressHTTPParseError({Kind::malformed, QStringLiteral("empty request line")}).description(),
              QStringLiteral("malformed request: empty request line"));
    EXPECT_EQ(EgressHTTPParseError({Kind::methodNotAllowed, QStringLiteral("POST")}).description(),
              QStringLiteral("method not allowed: POST"));
}

// The method exactly as sent: only GET is served, the other methods HTTP
// defines are refused as not allowed, any other token is not implemented,
// and a line that does not begin with a token has no method at all.
TEST(HTTPRequest, MethodsAreCaseSensitiveTokens) {
    // An empty error marks a row that must parse, with the method equal to GET.
    struct Case {
        QByteArray method;
        std::optional<EgressHTTPParseError> error; // none: parsed
    };
    // Builds a maker of expected errors for one kind, so a row names its method just once more:
    // notAllowed("PUT") is methodNotAllowed with the detail "PUT". The inner lambda copies the
    // kind, as it outlives this call.
    const auto refused = [](Kind kind) {
        return [kind](const char* method) { return EgressHTTPParseError{kind, QString::fromUtf8(method)}; };
    };
    const auto notImplemented = refused(Kind::methodNotImplemented);
    const auto notAllowed = refused(Kind::methodNotAllowed);
    const EgressHTTPParseError noMethod{Kind::malformed, QStringLiteral("invalid method")};
    // Case decides between the kinds: "options" is an unknown token, while OPTIONS is a known
    // method that is refused. Digits may appear in a token, so GET2 is not implemented, but
    // brackets, commas and quotes may not and give "invalid method". The non-ASCII rows are valid
    // UTF-8, which is why they fail on the method and not as notUTF8.
    const std::vector<Case> cases{
        {"GET", std::nullopt},
        {"get", notImplemented("get")},
        {"Get", notImplemented("Get")},
        {"GEt", notImplemented("GEt")},
        {"options", notImplemented("options")},
        {"FETCH", notImplemented("FETCH")},
        {"GET2", notImplemented("GET2")},
        {"HEAD", notAllowed("HEAD")},
        {"POST", notAllowed("POST")},
        {"PUT", notAllowed("PUT")},
        {"DELETE", notAllowed("DELETE")},
        {"CONNECT", notAllowed("CONNECT")},
        {"TRACE", notAllowed("TRACE")},
        {"PATCH", notAllowed("PATCH")},
        {"\xef\xbb\xbfGET", noMethod},
        {"\xc2\xa0GET", noMethod},
        {"G\xc3\x89T", noMethod},
        {"(GET)", noMethod},
        {"GET,HEAD", noMethod},
        {"\"GET\"", noMethod},
    };
    for (const Case& c : cases) {
        // Everything but the method is valid, including the Host header, so an error can come from
        // the method alone.
        const QByteArray head = c.method + " /api/v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n";
        SCOPED_TRACE(head.toStdString());
        const auto parsed = EgressHTTPRequest::parse(head);
        if (c.error) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), *c.error);
        } else {
            ASSERT_TRUE(parsed) << parsed.error().description().toStdString();
            EXPECT_EQ(parsed->method, QStringLiteral("GET"));
        }
    }
    EXPECT_EQ(notImplemented("get").description(), QStringLiteral("method not implemented: get"));
}

// Names are lowercased and spaces or tabs around a value are stripped, while spaces inside it
// stay. A header with nothing after the colon is kept with an empty value.
TEST(HTTPRequest, HeaderLines) {
    const auto request =
        test::get(QStringLiteral("/"), {QStringLiteral("Host:  example "), QStringLiteral("X: a: b"),
                                        QStringLiteral("AUTHORIZATION:\tBearer second  "),
                                        QStringLiteral("Empty:"), QStringLiteral("X: c")});
    // Five lines give four entries: the second X replaces the first. That holds for ordinary
    // headers; a repeated host, authorization, origin or content-length is refused in the tests
    // below.
    const std::map<QString, QString> expected{
        {QStringLiteral("host"), QStringLiteral("example")},
        {QStringLiteral("x"), QStringLiteral("c")},
        {QStringLiteral("authorization"), QStringLiteral("Bearer second")},
        {QStringLiteral("empty"), QString()}};
    EXPECT_EQ(request.headers, expected);

    // A blank line ends the headers; what follows is never read.
    const auto cut = EgressHTTPRequest::parse("GET / HTTP/1.0\r\nA: 1\r\n\r\nB: 2\r\n\r\n");
    // HTTP/1.0 needs no Host header, so A is the single entry, and B after the blank line must not
    // show up.
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->headers.size(), 1U);
}

// Heads that different readers could take for different requests: refused
// before any check reads them (the session answers 400).
TEST(HTTPRequest, AmbiguousHeadsAreRefused) {
    struct Case {
        QByteArray head;
        QString detail;
    };
    // Duplicates count regardless of case and even when the values agree, as with "host: a" and
    // "HOST:a". The rows repeating authorization or origin have no Host header, yet the duplicate
    // is what gets reported, so that check comes before the one for a missing host. The two NUL
    // rows pass their length because a QByteArray made from a plain literal would end at the NUL:
    // 16 bytes of request line, 15 up to the NUL, the NUL, 13 after it and 4 for the line ends
    // make 49. Recount when editing them.
    const std::vector<Case> cases{
        {"GET / HTTP/1.1\r\nHost: localhost:1\r\nHost: evil.example\r\n\r\n",
         QStringLiteral("duplicate host header")},
        {"GET / HTTP/1.1\r\nhost: a\r\nHOST:a\r\n\r\n", QStringLiteral("duplicate host header")},
        {"GET / HTTP/1.1\r\nAuthorization: Bearer a\r\nauthorization: Bearer b\r\n\r\n",
         QStringLiteral("duplicate authorization header")},
        {"GET / HTTP/1.1\r\nOrigin: http://a\r\nOrigin: http://b\r\n\r\n",
         QStringLiteral("duplicate origin header")},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nno colon here\r\n\r\n",
         QStringLiteral("header line without colon")},
        {QByteArray("GET / HTTP/1.1\r\nHost: localhost\0.evil.example\r\n\r\n", 49),
         QStringLiteral("NUL in request head")},
        {QByteArray("GET /\0 HTTP/1.1\r\n\r\n", 19), QStringLiteral("NUL in request head")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.toStdString());
        const auto parsed = EgressHTTPRequest::parse(c.head);
        ASSERT_FALSE(parsed);
        // Kind and detail are compared together, so a head refused for another reason does not
        // pass.
        EXPECT_EQ(parsed.error(), (EgressHTTPParseError{Kind::malformed, c.detail}));
    }
}

// What HTTP/1.1 itself makes a server refuse with 400, and the neighbours
// that stay accepted.
TEST(HTTPRequest, HeadsHTTPRequiresRefused) {
    struct Case {
        QByteArray head;
        std::optional<QString> detail; // none: parsed
    };
    // Spliced into rows that test something else, since an HTTP/1.1 head without it could fail for
    // the missing host instead.
    const QByteArray host = "Host: localhost\r\n";
    // "Host : localhost" must be reported for its whitespace and not as a missing host, so the
    // line check comes first. Content-Length may appear once; a second one is refused even with an
    // equal value. For versions, a single digit after "1." is accepted: 1.9 parses and needs a
    // Host header just like 1.1, whereas 1.10, "1." and 1.a are unsupported.
    const std::vector<Case> cases{
        {"GET / HTTP/1.1\r\nHost : localhost\r\n\r\n", QStringLiteral("whitespace before header colon")},
        {"GET / HTTP/1.1\r\n" + host + "Authorization : Bearer t\r\n\r\n",
         QStringLiteral("whitespace before header colon")},
        {"GET / HTTP/1.1\r\nHost\t: localhost\r\n\r\n", QStringLiteral("whitespace before header colon")},
        {"GET / HTTP/1.1\r\n\r\n", QStringLiteral("missing host header")},
        {"GET / HTTP/1.1\r\nX-Other: 1\r\n\r\n", QStringLiteral("missing host header")},
        {"GET / HTTP/1.0\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", std::nullopt}, // present, empty: the host policy decides
        {"GET / HTTP/1.1\r\nHost: localhost\rX-Evil: 1\r\n\r\n",
         QStringLiteral("bare CR or LF in request head")},
        {"GET / HTTP/1.1\r\n" + host + "Authorization: Bearer a\rb\r\n\r\n",
         QStringLiteral("bare CR or LF in request head")},
        {"GET / HTTP/1.1\r\n" + host + "X: 1\nHost: evil.example\r\n\r\n",
         QStringLiteral("bare CR or LF in request head")},
        {"GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: 5\r\n\r\n",
         QStringLiteral("duplicate content-length header")},
        {"GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\ncontent-length: 0\r\n\r\n",
         QStringLiteral("duplicate content-length header")},
        {"GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.9\r\n" + host + "\r\n", std::nullopt}, // a later 1.x is answered as 1.1
        {"GET / HTTP/1.9\r\n\r\n", QStringLiteral("missing host header")},
        {"GET / HTTP/1.1x\r\n" + host + "\r\n", QStringLiteral("unsupported HTTP version HTTP/1.1x")},
        {"GET / HTTP/1.a\r\n" + host + "\r\n", QStringLiteral("unsupported HTTP version HTTP/1.a")},
        {"GET / HTTP/1.\r\n" + host + "\r\n", QStringLiteral("unsupported HTTP version HTTP/1.")},
        {"GET / HTTP/1.10\r\n" + host + "\r\n", QStringLiteral("unsupported HTTP version HTTP/1.10")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.toStdString());
        const auto parsed = EgressHTTPRequest::parse(c.head);
        if (c.detail) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), (EgressHTTPParseError{Kind::malformed, *c.detail}));
        } else {
            EXPECT_TRUE(parsed) << parsed.error().description().toStdString();
        }
    }
}

// The query is split at "&" and then at "=". Empty pieces and pieces without a name ("=y") are
// dropped, a name without "=" gets an empty value, and the last of several equal names wins, so
// since is 7. Escapes are decoded as UTF-8: %41%2F becomes "A/". If that fails, as with %zz, %FF
// or the cut-off %4, the value stays as sent. A plus sign is not turned into a space.
TEST(HTTPRequest, PathAndQuery) {
    const auto request = test::get(
        QStringLiteral("/api/v1/transcripts?since=5&&since=7&x&=y&v=%41%2F&w=%zz&p=a+b&t=%C3%A4&u=%FF&e=%4"));
    EXPECT_EQ(request.path, QStringLiteral("/api/v1/transcripts"));
    const std::map<QString, QString> expected{
        {QStringLiteral("since"), QStringLiteral("7")}, {QStringLiteral("x"), QString()},
        {QStringLiteral("v"), QStringLiteral("A/")},    {QStringLiteral("w"), QStringLiteral("%zz")},
        {QStringLiteral("p"), QStringLiteral("a+b")},   {QStringLiteral("t"), QStringLiteral("ä")},
        {QStringLiteral("u"), QStringLiteral("%FF")},   {QStringLiteral("e"), QStringLiteral("%4")}};
    EXPECT_EQ(request.queryItems, expected);

    // The path is left undecoded, so an escaped spelling stays a different string from
    // /api/v1/health and does not compare equal to it.
    EXPECT_EQ(test::get(QStringLiteral("/api/v1/%68ealth")).path, QStringLiteral("/api/v1/%68ealth"));
    EXPECT_TRUE(test::get(QStringLiteral("/api/v1/health")).queryItems.empty());
    const auto bare = test::get(QStringLiteral("/x?"));
    EXPECT_EQ(bare.path, QStringLiteral("/x"));
    EXPECT_TRUE(bare.queryItems.empty());
    // The first question mark ends the path; later ones belong to the value.
    EXPECT_EQ(test::get(QStringLiteral("/x?a=1?b=2")).queryItems.at(QStringLiteral("a")),
              QStringLiteral("1?b=2"));
}

TEST(HTTPRequest, BearerToken) {
    // The scheme matches in any case and needs a space after it; a tab or no separator gives no
    // token. Spaces around the token are trimmed, those inside it are kept, and an empty remainder
    // counts as no token, not as an empty one. The token's own case is preserved.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {QStringLiteral("Bearer   AbC-_9  "), QStringLiteral("AbC-_9")},
        {QStringLiteral("BEARER tok"), QStringLiteral("tok")},
        {QStringLiteral("bearer tok en"), QStringLiteral("tok en")},
        {QStringLiteral("Bearer"), std::nullopt},
        {QStringLiteral("Bearer "), std::nullopt},
        {QStringLiteral("Bearer\ttok"), std::nullopt},
        {QStringLiteral("Basic dXNlcjpwdw=="), std::nullopt},
        {QStringLiteral("Bearertok"), std::nullopt},
    };
    for (const auto& [value, token] : cases) {
        // Sets the header directly, without parse(), so the trimming seen here is bearerToken()'s
        // own work. The key has to be lowercase, the form in which parse() stores names.
        EgressHTTPRequest request;
        request.headers[QStringLiteral("authorization")] = value;
        EXPECT_EQ(request.bearerToken(), token) << value.toStdString();
    }
    EXPECT_EQ(EgressHTTPRequest{}.bearerToken(), std::nullopt);
}

TEST(HTTPRequest, HeadEndAndSizeLimit) {
    // Pads a valid head to an exact size. The text before the padding is 40 bytes and the
    // terminator 4, so 8192 takes 8148 padding bytes. The size must be at least 44 for the sum to
    // come out.
    const auto headOfSize = [](qsizetype size) {
        QByteArray head = "GET / HTTP/1.1\r\nHost: localhost\r\nX-Pad: ";
        head += QByteArray(size - head.size() - 4, 'a');
        head += "\r\n\r\n";
        return head;
    };
    // The limit is inclusive: a head of exactly 8192 bytes is found and parsed. The index returned
    // lies just behind the terminator, here the full size.
    const QByteArray exact = headOfSize(8192);
    ASSERT_EQ(exact.size(), 8192);
    EXPECT_EQ(EgressHTTPRequest::headerEndIndex(exact), 8192);
    EXPECT_TRUE(EgressHTTPRequest::parse(exact));

    // Too large even though the terminator lies well inside the first 8192 bytes.
    const QByteArray over = QByteArray("GET / HTTP/1.1\r\n\r\n") + QByteArray(8193 - 18, 'x');
    ASSERT_EQ(over.size(), 8193);
    EXPECT_EQ(EgressHTTPRequest::headerEndIndex(over), -1);
    // parse() enforces the limit itself and does not rely on the caller having asked
    // headerEndIndex() first.
    EXPECT_EQ(EgressHTTPRequest::parse(headOfSize(8193)).error().kind, Kind::headerTooLarge);

    // Three outcomes must be kept apart: no value means the head is still incomplete, -1 means too
    // large, and a positive number is the length of the head.
    EXPECT_EQ(EgressHTTPRequest::headerEndIndex("GET"), std::nullopt);
    // A head of bare LFs ends at its empty line too, for the parser to refuse.
    EXPECT_EQ(EgressHTTPRequest::headerEndIndex("GET / HTTP/1.1\n\nrest"), 16);
    // Mixed line ends count too: 16 bytes of request line, 4 of "A: 1", a bare LF and the empty
    // line's CRLF add up to 23.
    EXPECT_EQ(EgressHTTPRequest::headerEndIndex("GET / HTTP/1.1\r\nA: 1\n\r\nrest"), 23);
    // A finished header line is not the end of the head; the empty line has yet to arrive.
    EXPECT_EQ(EgressHTTPRequest::headerEndIndex("GET / HTTP/1.1\r\nA: 1\r\n"), std::nullopt);
    EXPECT_EQ(EgressHTTPRequest::headerEndIndex("\n\n"), 2);
    EXPECT_EQ(EgressHTTPRequest::headerEndIndex("GET / HTTP/1.1\r\n\r\nrest"), 18);
    // An empty request line still has an end, so the parser gets to see it and reports "empty
    // request line".
    EXPECT_EQ(EgressHTTPRequest::headerEndIndex("\r\n\r\n"), 4);
}

// Builds the expected bytes: each line gets a CRLF, then comes the empty line, then the body
// unchanged. Lines {"A", "B"} with body "x" give "A\r\nB\r\n\r\nx".
QByteArray crlf(const std::vector<std::string>& lines, const QByteArray& body) {
    QByteArray bytes;
    for (const auto& line : lines) {
        bytes += QByteArray::fromStdString(line) + "\r\n";
    }
    return bytes + "\r\n" + body;
}

TEST(HTTPResponse, Serialisation) {
    // A Connection header set by the caller is kept; without one, serialize() writes "close".
    EgressHTTPResponse keepsConnection =
        EgressHTTPResponse::plain(200, QStringLiteral("OK"), QStringLiteral("x"));
    keepsConnection.headers[QStringLiteral("Connection")] = QStringLiteral("keep-alive");
    EgressHTTPResponse lowerLength{
        200, QStringLiteral("OK"), {{QStringLiteral("content-length"), QStringLiteral("99")}}, "abc"};
    // plain() returns an ordinary value whose headers can be extended before it is serialised,
    // which is how the challenge header is added.
    EgressHTTPResponse unauthorized = EgressHTTPResponse::plain(
        401, QStringLiteral("Unauthorized"), QStringLiteral("missing or invalid bearer token"));
    unauthorized.headers[QStringLiteral("WWW-Authenticate")] = QStringLiteral("Bearer realm=\"wort-funk\"");

    // Header lines come out sorted by name, so WWW-Authenticate follows Content-Type although it
    // was added last. Content-Length counts the bytes of the UTF-8 body, not its characters:
    // "Grüße" has 5 letters but 7 bytes. The expected text for it is split before the final "e"
    // because a hex escape takes in every hex digit that follows, and "e" is one. Content-Type
    // comes from plain() and json(); a response put together by hand goes out without it.
    const std::vector<std::pair<EgressHTTPResponse, QByteArray>> cases{
        {EgressHTTPResponse::plain(404, QStringLiteral("Not Found"), QStringLiteral("unknown endpoint")),
         crlf({"HTTP/1.1 404 Not Found", "Connection: close", "Content-Length: 16",
               "Content-Type: text/plain; charset=utf-8"},
              "unknown endpoint")},
        {unauthorized,
         crlf({"HTTP/1.1 401 Unauthorized", "Connection: close", "Content-Length: 31",
               "Content-Type: text/plain; charset=utf-8", "WWW-Authenticate: Bearer realm=\"wort-funk\""},
              "missing or invalid bearer token")},
        {keepsConnection, crlf({"HTTP/1.1 200 OK", "Connection: keep-alive", "Content-Length: 1",
                                "Content-Type: text/plain; charset=utf-8"},
                               "x")},
        {lowerLength,
         crlf({"HTTP/1.1 200 OK", "Connection: close", "Content-Length: 3", "content-length: 99"}, "abc")},
        {EgressHTTPResponse::json(200, QStringLiteral("OK"), {{"status", "ok"}}),
         crlf({"HTTP/1.1 200 OK", "Connection: close", "Content-Length: 15",
               "Content-Type: application/json; charset=utf-8"},
              R"({"status":"ok"})")},
        {EgressHTTPResponse::plain(200, QStringLiteral("OK"), QStringLiteral("Grüße")),
         crlf({"HTTP/1.1 200 OK", "Connection: close", "Content-Length: 7",
               "Content-Type: text/plain; charset=utf-8"},
              "Gr\xc3\xbc\xc3\x9f"
              "e")},
    };
    // Whole byte strings are compared, so header order, spacing and line ends are all fixed by
    // these rows.
    for (const auto& [response, bytes] : cases) {
        EXPECT_EQ(response.serialize(), bytes);
    }
}

} // namespace
} // namespace wf
