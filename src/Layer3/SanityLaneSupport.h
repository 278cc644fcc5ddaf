#pragma once

#include <QString>
#include <optional>
#include <set>
#include <vector>

// Pure helpers shared by the sanity lanes, output acceptance and the length
// gate of the smoothing step: two German tokenisers, the stop-word table, the
// answer-particle test, the first word, the Jaccard index and four pattern
// predicates. Tables and patterns are built once (thread-safe) and then only
// read; every function may be called from any thread.
namespace wf::SanityLaneSupport {

// Character classes, on Unicode code points.
bool isWhitespaceOrNewline(char32_t c); // Zs, Zl, Zp, U+0009–U+000D, U+0085
bool isTokenEdge(char32_t c);           // punctuation (P*) ∪ symbols (S*) ∪ whitespace and newlines

// Full Unicode lower-casing (root locale).
QString lowercased(const QString& text);
// `text` without leading and trailing code points for which `isEdge` holds.
QString trimmed(const QString& text, bool (*isEdge)(char32_t));

// Lower-cased pieces between token-edge characters, as a set.
std::set<QString> bagTokens(const QString& text);
// |a ∩ b| / |a ∪ b|; 1.0 when both are empty.
double jaccard(const std::set<QString>& a, const std::set<QString>& b);
// After leading blanks, line feeds and tabs: starts with one of the answer
// particles (each with its trailing comma or blank). Expects lower-cased text.
bool startsWithAnswerParticle(const QString& text);
// The first piece between whitespace that is not empty once trimmed of
// token-edge characters, lower-cased.
std::optional<QString> firstWordLowercased(const QString& text);

// Lower-cased pieces between whitespace, trimmed of token-edge characters,
// without empty pieces and stop words, in text order (duplicates kept).
std::vector<QString> contentTokenList(const QString& text);
std::set<QString> contentTokenSet(const QString& text);
qsizetype contentTokenCount(const QString& text);

bool outputContainsURL(const QString& text);              // web address or dotted name with a known ending
bool outputContainsCompressedNumber(const QString& text); // a run of three or more digits as a word
bool looksLikeNumberDictation(const QString& text); // number word, digit run or …zehn/zig/hundert/tausend
bool looksLikeNumberWordDictation(const QString& text); // the same without bare digit runs

const std::set<QString>& stopwords();
const std::vector<QString>& answerParticles();

} // namespace wf::SanityLaneSupport
