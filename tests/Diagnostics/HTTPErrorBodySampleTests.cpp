/*
 * Pins how HTTPErrorBodySample::sanitize turns a raw response body into one short line. The cases
 * go from character clean-up and bearer tokens, through the request's own secrets in several
 * encodings, to two length limits: 500 bytes of input, then 200 user-perceived characters of
 * output. Control characters count towards the first limit but not the second, so some tests use
 * them as padding to place the byte cut exactly.
 */
#include "Diagnostics/HTTPErrorBodySample.h"

#include "Text/Graphemes.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

struct SampleCase {
    const char* name;
    QByteArray body;
    QString expected;
};

TEST(HTTPErrorBodySample, SanitizesToOneSafeLine) {
    // A \r\n pair gives two blanks because each character is replaced on its own. The
    // control-character case passes its length of 11, as the embedded NUL would otherwise end the
    // array. Its literal is split because \x would swallow a following "b" or "d" as a hex digit.
    const SampleCase cases[] = {
        {"empty", QByteArray(), QString()},
        {"line breaks and tabs become blanks", QByteArray("first\nsecond\r\nthird\tfourth"),
         QStringLiteral("first second  third fourth")},
        {"control characters vanish",
         QByteArray("a\x00"
                    "b\x1b[31mc\x7f"
                    "d",
                    11),
         QStringLiteral("ab[31mcd")},
        {"C1 controls stay", QByteArray("x\xc2\x85y"), QString::fromUtf16(u"x\u0085y")},
        {"bearer token redacted in any case", QByteArray("auth failed: BeArEr   sk-abc.DEF_123~+/=- rest"),
         QStringLiteral("auth failed: Bearer <redacted> rest")},
        {"token stops at a character outside the set", QByteArray("bearer abc:def"),
         QStringLiteral("Bearer <redacted>:def")},
        {"two tokens, no overlap", QByteArray("bearer a bearer b"),
         QStringLiteral("Bearer <redacted> Bearer <redacted>")},
        {"bearer without token is left alone", QByteArray("bearer :x"), QStringLiteral("bearer :x")},
        {"invalid UTF-8 becomes U+FFFD", QByteArray("ok\xff!"), QString::fromUtf16(u"ok\uFFFD!")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTTPErrorBodySample::sanitize(c.body), c.expected) << c.name;
    }
}

TEST(HTTPErrorBodySample, BlanksEveryEchoOfTheRequestsSecrets) {
    // The slash, quote, plus and ß each look different in at least one encoding: \/ and \" in
    // JSON, %2F, %22, %2B and %C3%9F in a URL.
    const QString key = QStringLiteral("sk-live/Abc\"123+ß");
    struct SecretCase {
        const char* name;
        QByteArray body;
        QString expected;
    };
    // The ß of the JSON case is appended as bytes because a raw string literal does not process \x
    // escapes. The last case shows that a mere part of the key is not matched.
    const SecretCase cases[] = {
        {"as sent", "Incorrect API key provided: " + key.toUtf8() + ". Check it.",
         QStringLiteral("Incorrect API key provided: <redacted>. Check it.")},
        {"JSON-escaped", R"({"error":"bad key sk-live\/Abc\"123+)" + QByteArray("\xc3\x9f") + R"("})",
         QStringLiteral("{\"error\":\"bad key <redacted>\"}")},
        {"percent-encoded", "key=sk-live%2FAbc%22123%2B%C3%9F rejected",
         QStringLiteral("key=<redacted> rejected")},
        {"twice", key.toUtf8() + " " + key.toUtf8(), QStringLiteral("<redacted> <redacted>")},
        {"other text stays", "sk-live/Abc", QStringLiteral("sk-live/Abc")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTTPErrorBodySample::sanitize(c.body, {key}), c.expected) << c.name;
    }
    // An empty secret has to be skipped: it matches at every position and would scatter markers
    // through the text.
    EXPECT_EQ(HTTPErrorBodySample::sanitize("nothing to hide", {QString()}),
              QStringLiteral("nothing to hide"));

    // A key that straddles the 500-byte cut leaves no prefix behind.
    const QByteArray cutAcross = QByteArray(490, '\x01') + key.toUtf8() + " tail";
    // The key is 18 bytes long and starts after 490, so a cut made first would leave its opening
    // ten bytes. Redacting first gives 490 plus the marker's 10, exactly 500, which is why " tail"
    // is gone as well.
    EXPECT_EQ(HTTPErrorBodySample::sanitize(cutAcross, {key}), QStringLiteral("<redacted>"));
}

TEST(HTTPErrorBodySample, LengthIsBoundedInBytesThenCharacters) {
    // 600 ASCII bytes: only the first 500 are considered, then cut to 200 + "…".
    QByteArray body;
    for (int i = 0; i < 600; ++i) {
        body.append(static_cast<char>('a' + i % 26));
    }
    const QString out = HTTPErrorBodySample::sanitize(body);
    EXPECT_EQ(out, QString::fromLatin1(body.left(200)) + QChar(0x2026));

    // The boundary itself: 200 characters pass unchanged, while 201 are cut to 200 and gain the
    // ellipsis on top.
    const QByteArray exactly200(200, 'x');
    EXPECT_EQ(HTTPErrorBodySample::sanitize(exactly200), QString::fromLatin1(exactly200));
    const QByteArray chars201(201, 'x');
    EXPECT_EQ(HTTPErrorBodySample::sanitize(chars201), QString(200, QLatin1Char('x')) + QChar(0x2026));
}

TEST(HTTPErrorBodySample, MultiByteCharacterCutAtByte500BecomesOneReplacement) {
    // 498 control bytes (dropped later), "a", then "€" (3 bytes): byte 500 is
    // the euro sign's first byte, so the cut leaves one replacement character.
    QByteArray body(498, '\x01');
    body.append("a\xe2\x82\xac tail");
    EXPECT_EQ(HTTPErrorBodySample::sanitize(body), QString::fromUtf16(u"a\uFFFD"));
}

TEST(HTTPErrorBodySample, CountsUserPerceivedCharacters) {
    // 160 "e" + combining accent pairs (480 bytes) stay 160 characters although
    // they are 320 code units: no cut, no "…".
    QByteArray body;
    for (int i = 0; i < 160; ++i) {
        body.append("e\xcc\x81");
    }
    const QString out = HTTPErrorBodySample::sanitize(body);
    EXPECT_EQ(Graphemes::count(out), 160);
    EXPECT_FALSE(out.endsWith(QChar(0x2026)));
}

} // namespace
} // namespace wf
