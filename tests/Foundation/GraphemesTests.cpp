/*
 * Checks that text is counted and cut by what a reader sees as one character, not by UTF-16 code
 * units.
 */
#include "Text/Graphemes.h"

#include <gtest/gtest.h>

namespace wf {
namespace {

struct GraphemeCase {
    const char16_t* text;
    qsizetype count;
};

TEST(Graphemes, CountsUserPerceivedCharacters) {
    const GraphemeCase cases[] = {
        {u"", 0},
        {u"Grüße", 5},
        {u"e\u0301", 1},              // e + combining acute accent
        {u"\U0001F44B\U0001F3FD", 1}, // waving hand with skin tone
        {u"\U0001F1E9\U0001F1EA", 1}, // flag: two regional indicators
        {u"a\r\nb", 3},               // CR LF is one character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Graphemes::count(QString::fromUtf16(c.text)), c.count)
            << QString::fromUtf16(c.text).toStdString();
    }
}

TEST(Graphemes, TruncatesOnCharacterBoundariesWithEllipsis) {
    // Three characters in six code units; a prefix of 2 must keep four units, never parting a
    // letter from its accent.
    const QString accented = QString::fromUtf16(u"e\u0301e\u0301e\u0301");
    EXPECT_EQ(Graphemes::prefix(accented, 2), QString::fromUtf16(u"e\u0301e\u0301"));
    EXPECT_EQ(Graphemes::truncated(accented, 2), QString::fromUtf16(u"e\u0301e\u0301\u2026"));
    // Text that just fits gets no ellipsis. The ellipsis comes on top of the limit, so a limit of
    // 0 still yields one character.
    EXPECT_EQ(Graphemes::truncated(accented, 3), accented);
    EXPECT_EQ(Graphemes::truncated(QStringLiteral("abc"), 0), QString::fromUtf16(u"\u2026"));
}

} // namespace
} // namespace wf
