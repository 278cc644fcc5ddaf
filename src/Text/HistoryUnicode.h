#pragma once

#include <QString>
#include <vector>

namespace wf {

// The character rules the history's text functions share: user-perceived
// characters (extended grapheme clusters), Unicode white space, letters and
// numbers, and locale-independent case handling. Pure functions, any thread.
struct HistoryUnicode {
    // One user-perceived character: [start, end) in UTF-16 code units.
    struct Cluster {
        qsizetype start = 0;
        qsizetype end = 0;
    };

    static std::vector<Cluster> clusters(const QString& text);

    // The first scalar of text[start] has the White_Space property.
    static bool startsWithWhiteSpace(const QString& text, qsizetype start);
    // The first scalar of text[start] is a letter or a number (general category L* or N*).
    static bool startsWithLetterOrNumber(const QString& text, qsizetype start);

    // Locale-independent lower case.
    static QString lowercased(const QString& text);

    // Start positions (UTF-16) of the non-overlapping case-insensitive matches
    // of `needle` in `text`, each with its end; a match always begins and ends
    // on a character boundary. Comparison uses full Unicode case folding.
    static std::vector<Cluster> caseInsensitiveMatches(const QString& text, const QString& needle);
};

} // namespace wf
