/*
 * Compares two versions of a text word by word and yields segments that are equal, deleted or
 * inserted, plus a ratio of how much changed. The texts are cut into tokens, the common start and
 * end are set aside, and only the middle is aligned through a longest common subsequence table.
 * The resulting operations are then joined into readable segments. Operations point into the token
 * vectors held by compute, so those must outlive them.
 */
#include "History/LayerDiff.h"

#include "Text/CharacterRanges.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unicode/regex.h>

namespace wf {
namespace {

// Scheme links, e-mail addresses, and host names with a well-known top-level
// domain (optionally "www.", a port and a path). Trailing punctuation is left
// to the sentence.
constexpr char16_t linkPattern[] =
    uR"((?i)\b(?:(?:https?|ftp)://[^\s<>"]*[^\s<>".,;:!?)\]'»“”]|[A-Z0-9._%+\-]+@[A-Z0-9.\-]+\.[A-Z]{2,}\b|(?:www\.)?(?:[A-Z0-9](?:[A-Z0-9\-]*[A-Z0-9])?\.)+(?:com|org|net|de|at|ch|eu|io|info|dev|app|edu|gov|co|uk|fr|it|nl|me|ai)\b(?::\d+)?(?:/[^\s<>"]*[^\s<>".,;:!?)\]'»“”])?))";

// Compiles the pattern once, even when several threads ask at the same time. If that fails the
// pointer stays null, and linkRanges then reports no links, so addresses are split like other
// text.
const icu::RegexPattern* linkDetector() {
    static std::once_flag once;
    static std::unique_ptr<icu::RegexPattern> pattern;
    std::call_once(once, [] {
        UParseError parseError{};
        UErrorCode status = U_ZERO_ERROR;
        pattern.reset(icu::RegexPattern::compile(icu::UnicodeString(linkPattern), parseError, status));
        if (U_FAILURE(status)) {
            pattern.reset();
        }
    });
    return pattern.get();
}

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == 0x0b || u == 0x0c || u == u'\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Accepts only a cluster of one UTF-16 unit: hyphen, straight or curly apostrophe. Whether it
// really joins depends on the letter or digit that tokenize looks for behind it.
bool isInnerJoiner(const QString& text, const CharacterRanges::Cluster& c) {
    if (c.end - c.start != 1) {
        return false;
    }
    const char16_t u = text[c.start].unicode();
    return u == u'-' || u == u'\'' || u == 0x2019;
}

struct Op {
    LayerDiff::Kind kind;
    // Not owned. For an equal operation this is the target's token, so the target's spacing is
    // what gets shown.
    const LayerDiff::Token* token;
};

// Each cell at(i, j) holds the length of the longest common subsequence of a from i on and b from
// j on. The table is filled from the end, so the walk from (0, 0) can see at each step which side
// keeps more matches.
std::vector<Op> alignedOps(const std::vector<const LayerDiff::Token*>& a, const std::vector<QString>& aKeys,
                           const std::vector<const LayerDiff::Token*>& b, const std::vector<QString>& bKeys) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // The extra row and column stay zero: nothing is common once either side is used up.
    std::vector<int> table((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return table[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = aKeys[i] == bKeys[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::vector<Op> ops;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && aKeys[i] == bKeys[j]) {
            ops.push_back({LayerDiff::Kind::equal, b[j]});
            ++i;
            ++j;
        } else if (j < m && (i == n || at(i, j + 1) > at(i + 1, j))) {
            ops.push_back({LayerDiff::Kind::inserted, b[j++]});
        } else {
            // Ties land here, so a replacement lists its deletion first. For "x" against "y" both
            // neighbours are 0: "x" is deleted, then "y" inserted because a is exhausted.
            ops.push_back({LayerDiff::Kind::deleted, a[i++]});
        }
    }
    return ops;
}

bool isBlank(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Collects neighbouring operations into runs. Equal and inserted segments, read in order, give the
// target's tokens; each branch below has to preserve that.
std::vector<LayerDiff::Segment> buildSegments(const std::vector<Op>& ops) {
    using Kind = LayerDiff::Kind;
    std::vector<LayerDiff::Segment> raw;
    QString equalText;
    QString deletedText;
    QString insertedText;
    const auto flushEqual = [&] {
        if (!equalText.isEmpty()) {
            raw.push_back({Kind::equal, equalText});
        }
        equalText.clear();
    };
    const auto flushChange = [&] {
        // A change made of white space alone is not shown as one: the inserted blanks become equal
        // text and the deleted ones are dropped.
        if (isBlank(deletedText) && isBlank(insertedText)) {
            if (!insertedText.isEmpty()) {
                raw.push_back({Kind::equal, insertedText});
            }
        } else {
            if (!deletedText.isEmpty()) {
                raw.push_back({Kind::deleted, deletedText});
            }
            if (!insertedText.isEmpty()) {
                raw.push_back({Kind::inserted, insertedText});
            }
        }
        deletedText.clear();
        insertedText.clear();
    };
    for (std::size_t k = 0; k < ops.size(); ++k) {
        const Op& op = ops[k];
        switch (op.kind) {
        case Kind::equal: {
            const bool pending = !deletedText.isEmpty() || !insertedText.isEmpty();
            const bool nextIsChange = k + 1 < ops.size() && ops[k + 1].kind != Kind::equal;
            // A blank between two changes joins both sides instead of splitting them. "alte Katze"
            // against "neue Maus" gives one deleted "alte Katze" and one inserted "neue Maus"
            // rather than four pieces around a space.
            if (op.token->isWhitespace && pending && nextIsChange) {
                deletedText += op.token->text;
                insertedText += op.token->text;
            } else {
                flushChange();
                equalText += op.token->text;
            }
            break;
        }
        case Kind::deleted:
            flushEqual();
            deletedText += op.token->text;
            break;
        case Kind::inserted:
            flushEqual();
            insertedText += op.token->text;
            break;
        }
    }
    // At most one of the two still holds text here, since each kind of run flushes the other
    // before it grows.
    flushChange();
    flushEqual();
    std::vector<LayerDiff::Segment> merged;
    for (auto& segment : raw) {
        // Blank changes turned into equal text can leave equal segments side by side; they are
        // joined here.
        if (!merged.empty() && merged.back().kind == segment.kind) {
            merged.back().text += segment.text;
        } else {
            merged.push_back(std::move(segment));
        }
    }
    return merged;
}

} // namespace

// White space compares only by whether it contains a line break, so two spaces match one, but a
// space does not match a newline.
QString LayerDiff::Token::key() const {
    if (!isWhitespace) {
        return text;
    }
    return std::any_of(text.begin(), text.end(), isLineBreak) ? QStringLiteral("\n") : QStringLiteral(" ");
}

// Also false for a comparison over the size limit, as that result is a single equal segment.
bool LayerDiff::Result::hasChanges() const {
    return std::any_of(segments.begin(), segments.end(),
                       [](const Segment& s) { return s.kind != Kind::equal; });
}

std::vector<LayerDiff::Range> LayerDiff::linkRanges(const QString& text) {
    std::vector<Range> ranges;
    const icu::RegexPattern* pattern = linkDetector();
    if (text.isEmpty() || !pattern) {
        return ranges;
    }
    // The matcher refers to this string without copying it, so it must live until the search is
    // over. Both string types count UTF-16 units, which makes the ranges valid positions in
    // `text`.
    const icu::UnicodeString input(reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) {
        return ranges;
    }
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_SUCCESS(status) && end > start) {
            ranges.push_back({start, end});
        }
    }
    return ranges;
}

// Cuts the text into links, white space runs, words and single other clusters, so "..." becomes
// three tokens. Links are tested first at each position, and the runs stop where a link begins;
// otherwise an address would fall apart at its dots and slashes.
std::vector<LayerDiff::Token> LayerDiff::tokenize(const QString& text) {
    std::vector<Token> tokens;
    const auto clusters = CharacterRanges::clusters(text);
    const auto links = linkRanges(text);
    const auto atomicAt = [&](qsizetype position) -> const Range* {
        const auto it =
            std::find_if(links.begin(), links.end(), [&](const Range& r) { return r.start == position; });
        return it == links.end() ? nullptr : &*it;
    };
    const auto isWord = [&](std::size_t k) {
        return CharacterRanges::startsWithLetterOrNumber(text, clusters[k].start);
    };
    const auto isSpace = [&](std::size_t k) {
        return CharacterRanges::startsWithWhiteSpace(text, clusters[k].start);
    };
    std::size_t k = 0;
    while (k < clusters.size()) {
        const qsizetype start = clusters[k].start;
        if (const Range* link = atomicAt(start)) {
            tokens.push_back({text.mid(link->start, link->end - link->start), false});
            while (k < clusters.size() && clusters[k].start < link->end) {
                ++k;
            }
            continue;
        }
        std::size_t next = k + 1;
        bool whitespace = false;
        if (isSpace(k)) {
            whitespace = true;
            while (next < clusters.size() && isSpace(next) && !atomicAt(clusters[next].start)) {
                ++next;
            }
        } else if (isWord(k)) {
            while (next < clusters.size() && !atomicAt(clusters[next].start)) {
                if (isWord(next)) {
                    // A joiner is taken only together with the letter or digit after it: "geht's"
                    // is one token, while "geht-" ends before the hyphen.
                    ++next;
                } else if (isInnerJoiner(text, clusters[next]) && next + 1 < clusters.size() &&
                           isWord(next + 1)) {
                    next += 2;
                } else {
                    break;
                }
            }
        }
        const qsizetype end = next < clusters.size() ? clusters[next].start : text.size();
        tokens.push_back({text.mid(start, end - start), whitespace});
        k = next;
    }
    return tokens;
}

// Equal texts skip the work, and two empty ones give no segments at all.
LayerDiff::Result LayerDiff::compute(const QString& base, const QString& target) {
    if (base == target) {
        Result result;
        if (!target.isEmpty()) {
            result.segments.push_back({Kind::equal, target});
        }
        return result;
    }
    const auto a = tokenize(base);
    const auto b = tokenize(target);
    std::vector<QString> aKeys;
    std::vector<QString> bKeys;
    for (const auto& t : a) {
        aKeys.push_back(t.key());
    }
    for (const auto& t : b) {
        bKeys.push_back(t.key());
    }
    std::size_t p = 0;
    while (p < a.size() && p < b.size() && aKeys[p] == bKeys[p]) {
        ++p;
    }
    std::size_t s = 0;
    // The suffix may only use what the prefix left over, or a token would count twice. With "a a"
    // against "a" the prefix takes the only target token, so the suffix stays 0 and the middle is
    // the deleted " a".
    while (s < a.size() - p && s < b.size() - p && aKeys[a.size() - 1 - s] == bKeys[b.size() - 1 - s]) {
        ++s;
    }
    const std::size_t aMiddle = a.size() - p - s;
    const std::size_t bMiddle = b.size() - p - s;
    // The table grows with the product of both middles, computed in long long to avoid overflow.
    // Above the limit the target comes back unaligned, with the flag set and a ratio of 0, which
    // then does not mean that nothing changed.
    if (static_cast<long long>(aMiddle) * static_cast<long long>(bMiddle) > sizeLimit) {
        return Result{{Segment{Kind::equal, target}}, true, 0};
    }
    std::vector<Op> ops;
    for (std::size_t k = 0; k < p; ++k) {
        ops.push_back({Kind::equal, &b[k]});
    }
    std::vector<const Token*> am;
    std::vector<const Token*> bm;
    for (std::size_t k = p; k < a.size() - s; ++k) {
        am.push_back(&a[k]);
    }
    for (std::size_t k = p; k < b.size() - s; ++k) {
        bm.push_back(&b[k]);
    }
    const std::vector<QString> amKeys(aKeys.begin() + p, aKeys.end() - s);
    const std::vector<QString> bmKeys(bKeys.begin() + p, bKeys.end() - s);
    for (const Op& op : alignedOps(am, amKeys, bm, bmKeys)) {
        ops.push_back(op);
    }
    for (std::size_t k = b.size() - s; k < b.size(); ++k) {
        ops.push_back({Kind::equal, &b[k]});
    }
    // Every token that is not white space counts as a word, including punctuation marks and links.
    const auto words = [](const std::vector<Token>& tokens) {
        return std::count_if(tokens.begin(), tokens.end(), [](const Token& t) { return !t.isWhitespace; });
    };
    const double total = static_cast<double>(words(a) + words(b));
    double ratio = 0;
    if (total > 0) {
        const auto equalWords = std::count_if(ops.begin(), ops.end(), [](const Op& op) {
            return op.kind == Kind::equal && !op.token->isWhitespace;
        });
        // Each equal word exists on both sides, hence the factor 2. "alte Katze schläft" against
        // "neue Katze schläft" has 6 words in total and 2 equal ones: 1 - 4/6 is about 0.33. The
        // result runs from 0, all words equal, to 1, none equal; texts without words keep 0.
        ratio = 1.0 - 2.0 * static_cast<double>(equalWords) / total;
    }
    return Result{buildSegments(ops), false, ratio};
}

} // namespace wf
