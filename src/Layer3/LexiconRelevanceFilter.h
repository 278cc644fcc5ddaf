#pragma once

#include <QString>
#include <vector>

namespace wf {

// Picks the lexicon terms a raw transcript plausibly mentions: exactly,
// written slightly differently (edit distance) or by sound (Cologne code,
// `CologneCode::of` in Layer 2). Pure; any thread.
namespace LexiconRelevanceFilter {

// The terms of `lexicon`, in lexicon order (repeats kept), that are protected,
// have at most four characters, or have a word that matches a token of
// `rawText`. An empty `rawText` gives the whole lexicon; protected terms that
// are not in the lexicon are never added.
std::vector<QString> relevantTerms(const QString& rawText, const std::vector<QString>& lexicon,
                                   const std::vector<QString>& protectedTerms);

} // namespace LexiconRelevanceFilter

} // namespace wf
