#pragma once

#include <QString>
#include <vector>

namespace wf {

// Where the user-perceived characters (extended grapheme clusters) and the
// case-insensitive matches of a term lie in a QString, as UTF-16 ranges, and
// the character classes (Unicode white space, letters and numbers) and
// locale-independent lower case the history's and the lexicon hits' text
// functions test them by. Pure functions, any thread.
struct CharacterRanges {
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
