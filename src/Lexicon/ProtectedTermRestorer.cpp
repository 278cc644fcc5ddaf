/*
 * Finds protected terms that occur in the Layer-2 text but no longer in the Layer-3 output, and
 * writes them back in place of the words that now stand there. restore selects the missing terms
 * and passes the text through restoreOne once per term, so each repair works on the result of the
 * one before. restoreOne locates the spot by aligning the word keys of both texts and requires the
 * words on either side to match. Whenever the spot is unclear it gives up, and restore then
 * reports Failed for the whole text rather than a partial repair.
 */
#include "Lexicon/ProtectedTermRestorer.h"

#include "Text/CharacterRanges.h"

#include <QList>
#include <algorithm>
#include <set>

namespace wf {
namespace {

// The placeholder for a collapsed term occurrence; never equal to a real key.
const QString& placeholderKey() {
    // A real key is either empty or starts with a letter or number, so the leading NUL rules out a
    // collision. That keeps a placeholder from being matched to a Layer-3 word in lcsPairs.
    static const QString key = QChar(u'\0') + QStringLiteral("term");
    return key;
}

bool isWordChar(const QString& text, const CharacterRanges::Cluster& c) {
    return CharacterRanges::startsWithLetterOrNumber(text, c.start);
}

// Space separators and tab; line breaks stay.
QString trimSpaces(const QString& text) {
    auto isSpace = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isSpace(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

} // namespace

// The characters that may be carried over from the edges of the replaced words. A hyphen or
// percent sign is not among them, so a replaced stretch that begins or ends with one makes
// restoreOne give up.
bool ProtectedTermRestorer::isRestorablePunctuation(char32_t c) {
    static const std::set<char32_t> set{U'.',      U',',      U';',      U':',      U'!',      U'?',
                                        U'\u2026', U'"',      U'\'',     U'\u201E', U'\u201C', U'\u201D',
                                        U'\u201A', U'\u2018', U'\u2019', U'\u00BB', U'\u00AB', U'(',
                                        U')',      U'[',      U']'};
    return set.contains(c);
}

// Works on clusters, so no range cuts through one. "(Foo-Bar)," becomes one word whose range
// covers all ten characters and whose key is "foo-bar".
std::vector<ProtectedTermRestorer::Word> ProtectedTermRestorer::words(const QString& text) {
    std::vector<Word> result;
    const auto parts = CharacterRanges::clusters(text);
    std::size_t i = 0;
    while (i < parts.size()) {
        if (CharacterRanges::startsWithWhiteSpace(text, parts[i].start)) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        while (i < parts.size() && !CharacterRanges::startsWithWhiteSpace(text, parts[i].start)) {
            ++i;
        }
        const std::size_t last = i; // one past
        std::size_t coreBegin = first;
        while (coreBegin < last && !isWordChar(text, parts[coreBegin])) {
            ++coreBegin;
        }
        std::size_t coreEnd = last;
        while (coreEnd > coreBegin && !isWordChar(text, parts[coreEnd - 1])) {
            --coreEnd;
        }
        // A token of punctuation only keeps an empty key but is still added, so it takes up a
        // position in the alignment and counts towards the length of a gap.
        QString key;
        if (coreBegin < coreEnd) {
            key = CharacterRanges::lowercased(
                text.mid(parts[coreBegin].start, parts[coreEnd - 1].end - parts[coreBegin].start));
        }
        result.push_back(Word{parts[first].start, parts[last - 1].end, key});
    }
    return result;
}

// Returns matching index pairs of a longest common subsequence, ascending in both indexes;
// restoreOne relies on that order when it looks for a slot's neighbours. On a tie the walk skips
// the element of a first.
std::vector<std::pair<std::size_t, std::size_t>>
ProtectedTermRestorer::lcsPairs(const std::vector<QString>& a, const std::vector<QString>& b) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    if (n == 0 || m == 0) {
        return pairs;
    }
    std::vector<std::vector<int>> table(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            table[i][j] = a[i] == b[j] ? table[i + 1][j + 1] + 1 : std::max(table[i + 1][j], table[i][j + 1]);
        }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            pairs.emplace_back(i, j);
            ++i;
            ++j;
        } else if (table[i + 1][j] >= table[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairs;
}

// A token without a letter or number is returned whole, here and in trailingPunctuation.
QString ProtectedTermRestorer::leadingPunctuation(const QString& token) {
    const auto parts = CharacterRanges::clusters(token);
    qsizetype end = 0;
    for (const auto& part : parts) {
        if (isWordChar(token, part)) {
            break;
        }
        end = part.end;
    }
    return token.left(end);
}

QString ProtectedTermRestorer::trailingPunctuation(const QString& token) {
    const auto parts = CharacterRanges::clusters(token);
    qsizetype start = token.size();
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (isWordChar(token, *it)) {
            break;
        }
        start = it->start;
    }
    return token.mid(start);
}

// Term "Foo Bar", Layer 2 "we use Foo Bar daily", Layer 3 "we use foobar, daily": Layer 2
// collapses to we, use, placeholder, daily. The neighbours use and daily match, leaving "foobar,"
// as the gap, and the result is "we use Foo Bar, daily". Returns nullopt as soon as one occurrence
// cannot be placed.
std::optional<QString> ProtectedTermRestorer::restoreOne(const QString& term, const QString& layer3,
                                                         const QString& layer2) {
    std::vector<QString> termKeys;
    for (const auto& word : words(term)) {
        termKeys.push_back(word.key);
    }
    const std::size_t k = termKeys.size();
    if (k == 0) {
        return std::nullopt;
    }

    // Collapse every whole-word occurrence of the term in Layer 2 into one placeholder.
    const auto layer2Words = words(layer2);
    std::vector<QString> collapsed;
    std::vector<std::size_t> slots;
    for (std::size_t i = 0; i < layer2Words.size();) {
        bool matches = i + k <= layer2Words.size();
        for (std::size_t t = 0; matches && t < k; ++t) {
            matches = layer2Words[i + t].key == termKeys[t];
        }
        if (matches) {
            slots.push_back(collapsed.size());
            collapsed.push_back(placeholderKey());
            i += k;
        } else {
            collapsed.push_back(layer2Words[i].key);
            ++i;
        }
    }
    // Both ways of counting must agree. If they differ, the word-by-word match did not find the
    // same occurrences as LexiconHits, and a repair could leave one out.
    if (slots.empty() || static_cast<int>(slots.size()) != LexiconHits::wordAwareOccurrences(term, layer2)) {
        return std::nullopt;
    }

    const auto layer3Words = words(layer3);
    std::vector<QString> layer3Keys;
    for (const auto& word : layer3Words) {
        layer3Keys.push_back(word.key);
    }
    const auto pairs = lcsPairs(collapsed, layer3Keys);

    struct Replacement {
        qsizetype start;
        qsizetype end;
        QString text;
    };
    std::vector<Replacement> replacements;
    using Index = long long;
    for (const std::size_t slot : slots) {
        // The starting values act as matched neighbours just outside both texts, so a term at the
        // very beginning or end can still be placed.
        std::pair<Index, Index> prev{-1, -1};
        std::pair<Index, Index> next{static_cast<Index>(collapsed.size()),
                                     static_cast<Index>(layer3Words.size())};
        for (const auto& [a, b] : pairs) {
            if (a < slot) {
                prev = {static_cast<Index>(a), static_cast<Index>(b)};
            } else if (a > slot) {
                next = {static_cast<Index>(a), static_cast<Index>(b)};
                break;
            }
        }
        const Index s = static_cast<Index>(slot);
        // Both direct neighbours of the slot must be matched. Two occurrences in a row therefore
        // fail, because a placeholder never matches.
        if (prev.first != s - 1 || next.first != s + 1) {
            return std::nullopt;
        }
        const Index gapBegin = prev.second + 1;
        const Index gapEnd = next.second; // exclusive
        const Index gapLength = gapEnd - gapBegin;
        // An empty gap means Layer 3 dropped the words without a trace, so there is nothing to
        // replace. The upper limit keeps a longer rewrite from being overwritten: a term of two
        // words may replace at most five.
        if (gapLength < 1 || gapLength > static_cast<Index>(k) + 3) {
            return std::nullopt;
        }
        const Word& firstWord = layer3Words[static_cast<std::size_t>(gapBegin)];
        const Word& lastWord = layer3Words[static_cast<std::size_t>(gapEnd - 1)];
        // Punctuation at the outer edges of the gap is kept around the term; whatever stands
        // between its words is replaced along with them.
        const QString lead = leadingPunctuation(layer3.mid(firstWord.start, firstWord.end - firstWord.start));
        const QString trail = trailingPunctuation(layer3.mid(lastWord.start, lastWord.end - lastWord.start));
        for (const QString& edge : {lead, trail}) {
            for (const char32_t c : edge.toUcs4()) {
                if (!isRestorablePunctuation(c)) {
                    return std::nullopt;
                }
            }
        }
        replacements.push_back({firstWord.start, lastWord.end, lead + term + trail});
    }

    QString result = layer3;
    // Replaced from back to front because the offsets refer to the unmodified layer3; a change of
    // length then moves only text already handled.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        result.replace(it->start, it->end - it->start, it->text);
    }
    return result;
}

ProtectedTermRestorer::Outcome
ProtectedTermRestorer::restore(const QString& layer3Output, const QString& layer2Text,
                               const std::vector<ProtectedTermRef>& protectedTerms) {
    std::vector<QString> kept;
    std::set<QString> seen;
    for (const auto& ref : protectedTerms) {
        const QString term = trimSpaces(ref.term);
        if (term.isEmpty()) {
            continue;
        }
        const QString lowered = CharacterRanges::lowercased(term);
        // Terms that differ only in case are repaired once, with the spelling that comes first in
        // the list.
        if (seen.contains(lowered)) {
            continue;
        }
        seen.insert(lowered);
        // A term that Layer 2 lacks has no place to go back to, and one still found in the output
        // needs no repair, even if it occurs there less often than before.
        if (LexiconHits::wordAwareOccurrences(term, layer2Text) > 0 &&
            LexiconHits::wordAwareOccurrences(term, layer3Output) == 0) {
            kept.push_back(term);
        }
    }
    if (kept.empty()) {
        return Unchanged{};
    }
    QString text = layer3Output;
    for (const QString& term : kept) {
        auto repaired = restoreOne(term, text, layer2Text);
        if (!repaired) {
            return Failed{};
        }
        text = std::move(*repaired);
    }
    // Repairing one term can overwrite another, including one that was never missing, so the final
    // text is checked against the full list and not just kept.
    for (const auto& ref : protectedTerms) {
        const QString term = trimSpaces(ref.term);
        if (term.isEmpty() || LexiconHits::wordAwareOccurrences(term, layer2Text) == 0) {
            continue;
        }
        if (LexiconHits::wordAwareOccurrences(term, text) == 0) {
            return Failed{};
        }
    }
    return Restored{text};
}

} // namespace wf
