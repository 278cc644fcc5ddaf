#pragma once

#include <QString>
#include <vector>

// Turning a dictation's processed text and the user's correction of it into
// candidate mishearings: word tokens, the one-for-one word replacements of a
// word alignment, and whether a replacement sounds or looks like a mishearing.
// Pure functions; any thread. Lengths count user-perceived characters.
namespace wf::LexiconAliasMiner {

// One word token.
struct Tok {
    // `surface` lower-cased (root locale); never empty.
    QString key;
    // The word as written, without the characters at its ends that are not
    // letters, marks or numbers; inner punctuation stays ("z.B.").
    QString surface;

    bool operator==(const Tok&) const = default;
};

// A word of the processed text and the word of the correction that took its place.
struct SubstitutionPair {
    Tok heard;
    Tok corrected;

    bool operator==(const SubstitutionPair&) const = default;
};

// The tokens of `text` in order: pieces between white space, trimmed; pieces
// of punctuation only are dropped. "Hallo, Welt!" gives (hallo, Hallo), (welt, Welt).
std::vector<Tok> tokenize(const QString& text);

// The single-word replacements of a longest-common-subsequence alignment by
// key, in text order. Insertions, deletions and replacements of more than one
// word on either side yield nothing. The alignment table costs
// (old + 1) × (new + 1) integers; callers bound the token counts.
std::vector<SubstitutionPair> substitutionPairs(const std::vector<Tok>& old,
                                                const std::vector<Tok>& corrected);

// True when the replacement looks misheard rather than edited: Cologne codes
// of at least 3 digits that are equal or one edit apart, or else keys at most
// a third of the longer key's length apart (at least one edit allowed).
bool isPlausibleMishearing(const Tok& heard, const Tok& corrected);

} // namespace wf::LexiconAliasMiner
