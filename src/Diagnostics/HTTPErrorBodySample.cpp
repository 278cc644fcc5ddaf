/*
 * Turns a raw response body into one short line of text that can go into messages. sanitize() is a
 * chain whose order matters: known secrets are replaced in the full bytes, because a cut could
 * leave a piece that no longer matches, and only then is the body shortened and decoded. Control
 * characters go before the search for bearer tokens, since one inside a token would end the match
 * early.
 */
#include "Diagnostics/HTTPErrorBodySample.h"

#include "Text/Graphemes.h"

#include <QUrl>

#include <memory>
#include <mutex>
#include <unicode/regex.h>
#include <unicode/ustring.h>
#include <vector>

namespace wf {
namespace {

constexpr qsizetype kBytesConsidered = 500;
constexpr qsizetype kCharactersKept = 200;

// UTF-8 to UTF-16 with every invalid or truncated sequence replaced by one
// U+FFFD (maximal-subpart rule).
QString decodeLossy(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return {};
    }
    // A UTF-8 sequence never needs more UTF-16 units than it has bytes: "ä" takes 2 bytes and 1
    // unit, an emoji 4 bytes and 2 units. The extra element leaves room for the terminator.
    std::vector<UChar> buffer(static_cast<std::size_t>(bytes.size()) + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(buffer.data(), static_cast<int32_t>(buffer.size()), &length, bytes.constData(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) {
        return QString::fromUtf8(bytes);
    }
    return QString(reinterpret_cast<const QChar*>(buffer.data()), length);
}

QString redactBearerTokens(const QString& text) {
    static std::once_flag once;
    static std::unique_ptr<icu::RegexPattern> pattern;
    // Compiled once and shared between threads, which ICU allows for a pattern; the matcher holds
    // state and is therefore made anew in each call.
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        // Matches in any letter case and stops at the first character outside the token set:
        // "bearer abc.de==, x" becomes "Bearer <redacted>, x".
        pattern.reset(icu::RegexPattern::compile(UNICODE_STRING_SIMPLE("(?i)bearer\\s+[A-Za-z0-9._~+/=-]+"),
                                                 0, parseError, status));
        if (U_FAILURE(status)) {
            pattern.reset();
        }
    });
    if (!pattern) {
        return text;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input(reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<int32_t>(text.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) {
        return text;
    }
    const icu::UnicodeString result = matcher->replaceAll(UNICODE_STRING_SIMPLE("Bearer <redacted>"), status);
    if (U_FAILURE(status)) {
        return text;
    }
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

// The spellings in which a body may echo `secret`.
QList<QByteArray> echoedForms(const QString& secret) {
    const QByteArray raw = secret.toUtf8();
    QByteArray jsonEscaped;
    for (char c : raw) {
        if (c == '"' || c == '\\' || c == '/') {
            jsonEscaped.append('\\');
        }
        jsonEscaped.append(c);
    }
    // For the secret a/b"c the forms are a/b"c, a\/b\"c and a%2Fb%22c. A secret of letters and
    // digits gives the same text three times and is kept once.
    QList<QByteArray> forms{raw};
    for (const QByteArray& form : {jsonEscaped, QUrl::toPercentEncoding(secret)}) {
        if (!forms.contains(form)) {
            forms.append(form);
        }
    }
    return forms;
}

QByteArray blankSecrets(QByteArray body, const QList<QString>& secrets) {
    for (const QString& secret : secrets) {
        if (secret.isEmpty()) {
            continue;
        }
        for (const QByteArray& form : echoedForms(secret)) {
            body.replace(form, HTTPErrorBodySample::redacted);
        }
    }
    return body;
}

} // namespace

QString HTTPErrorBodySample::sanitize(const QByteArray& body, const QList<QString>& secrets) {
    // The cut counts bytes and may split a character; decoding turns the remainder into U+FFFD.
    QString text = decodeLossy(blankSecrets(body, secrets).left(kBytesConsidered));
    // Line breaks and tabs become blanks first, because removeIf() below would delete them and
    // join the words around them.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    text = redactBearerTokens(text);
    return Graphemes::truncated(text, kCharactersKept);
}

} // namespace wf
