/*
 * Rewrites spoken e-mail addresses through caseless patterns of one shape: local part, spoken
 * at-sign between blanks, domain, known top-level domain. Each pass of the formatter works on the
 * result of the one before, going from spellings with a clear dot to those that count only in a
 * short text or beside a mail word. One helper does the replacing for all passes and relies on
 * every address pattern having the same three groups. Squashing repeated endings is a separate
 * step with its own pattern.
 */
#include "Layer2/EmailFormatter.h"

#include "Layer2/EmailJoinedRecovery.h"
#include "Text/Regex.h"
#include "Text/UnicodeText.h"

#include <vector>

namespace wf {
namespace {

// A bare alternation: a pattern has to put it in a group and close it with a word boundary, which
// also lets "dev" match after the shorter "de" was tried first.
constexpr std::u16string_view tlds = u"de|com|net|org|eu|io|info|app|gmbh|email|dev";
constexpr std::u16string_view localAndAt = u"\\b([\\p{L}0-9._-]{2,})\\s+(?:at|et|ät|ed|@)\\s+";
constexpr std::u16string_view label = u"[\\p{L}0-9-]{2,}";
constexpr std::u16string_view spokenDot = u"\\s+(?:punkt|dot|dott|\\.)\\s+";

Regex compileCaseless(const std::u16string& pattern) {
    return compileRegex(pattern, RegexOptions::caseInsensitive);
}

// The spoken at-sign between blanks that every address pattern holds.
const Regex& atGate() {
    // One blank on each side is enough, since the longer runs localAndAt accepts end in one; keep
    // both word lists alike.
    static const Regex gate = compileCaseless(u"\\s(?:at|et|ät|ed|@)\\s");
    return gate;
}

const Regex& squashRegex() {
    // The back reference wants the same ending again: ".de.de.de" shrinks to ".de", ".de.com"
    // stays, and the closing boundary leaves ".com.commerce" alone.
    static const Regex regex = compileCaseless(u"\\.(" + std::u16string(tlds) + u")(?:\\.\\1)+\\b");
    return regex;
}

// Groups: local part, domain body (one label or up to four joined by spoken dots), TLD.
const Regex& bodyRegex() {
    static const Regex regex =
        compileCaseless(std::u16string(localAndAt) + u"(" + std::u16string(label) + u"(?:" +
                        std::u16string(spokenDot) + std::u16string(label) + u"){0,3})" +
                        std::u16string(spokenDot) + u"(" + std::u16string(tlds) + u")\\b")
            .gatedBy(atGate());
    return regex;
}

const Regex& inlineDotRegex() {
    static const Regex regex = compileCaseless(std::u16string(localAndAt) + u"(" + std::u16string(label) +
                                               u")\\.(" + std::u16string(tlds) + u")\\b")
                                   .gatedBy(atGate());
    return regex;
}

const Regex& punktlessRegex() {
    static const Regex regex = compileCaseless(std::u16string(localAndAt) + u"(" + std::u16string(label) +
                                               u")\\s+(" + std::u16string(tlds) + u")\\b")
                                   .gatedBy(atGate());
    return regex;
}

const Regex& looseRegex() {
    static const Regex regex =
        compileCaseless(std::u16string(localAndAt) + u"(" + std::u16string(label) +
                        u")\\s+(?:punkt|dot|dott|\\.|dort)\\s+(" + std::u16string(tlds) + u")\\b")
            .gatedBy(atGate());
    return regex;
}

const Regex& domainSeparatorRegex() {
    static const Regex regex = compileCaseless(std::u16string(spokenDot));
    return regex;
}

// The labels of a domain body, lower-cased, in order.
std::vector<std::u16string> splitDomainBody(std::u16string_view body) {
    const std::u16string marked = domainSeparatorRegex().replaceAll(body, u"\u0001");
    std::vector<std::u16string> labels;
    for (auto piece : UnicodeText::split(marked, u"\u0001")) {
        const auto trimmed = UnicodeText::trimWhitespace(piece);
        if (!trimmed.empty()) {
            labels.push_back(UnicodeText::lower(trimmed));
        }
    }
    return labels;
}

// Rewrites every match (groups: local part, domain, TLD), last to first.
std::u16string applyRegex(const Regex& regex, std::u16string_view input, bool hasDomainBody) {
    const auto found = regex.matches(input);
    if (found.empty()) {
        return std::u16string(input);
    }
    std::u16string text(input);
    // The ranges refer to `input`. Going backwards keeps the offsets of the matches still to come
    // valid in `text`, whose length changes with each replacement.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        const RegexMatch& m = *it;
        // Whole match plus three groups. A further capturing group in a pattern would make this
        // test skip all its matches.
        if (m.rangeCount() != 4 || !m.hasGroup(0) || !m.hasGroup(1) || !m.hasGroup(2) || !m.hasGroup(3) ||
            m.range(0).end() > input.size()) {
            continue;
        }
        const std::u16string local = UnicodeText::lower(m.group(input, 1));
        const std::u16string tld = UnicodeText::lower(m.group(input, 3));
        std::vector<std::u16string> labels =
            hasDomainBody ? splitDomainBody(m.group(input, 2))
                          : std::vector<std::u16string>{UnicodeText::lower(m.group(input, 2))};
        if (labels.empty()) {
            continue;
        }
        labels.push_back(tld);
        const auto& r = m.range(0);
        text.replace(static_cast<std::size_t>(r.location), static_cast<std::size_t>(r.length),
                     local + u"@" + UnicodeText::join(labels, u"."));
    }
    return text;
}

} // namespace

std::u16string EmailTLDRepetitionSquash::apply(std::u16string_view text) const {
    return squashRegex().replaceAll(text, u".$1");
}

std::u16string EmailFormatter::apply(std::u16string_view input) const {
    std::u16string text = applyRegex(bodyRegex(), input, true);
    text = applyRegex(inlineDotRegex(), text, false);
    // Counted after the first two passes, so a finished address is one word: "Schreib bitte an
    // info at firma punkt de" falls from eight words to four. The punktless pass doesn't change
    // the count the loose pass uses.
    const std::size_t words = UnicodeText::splitWhitespace(text).size();
    if (words <= 5) {
        text = applyRegex(punktlessRegex(), text, false);
    }
    if (words <= 6 || EmailJoinedRecovery::containsSalienceKeyword(text)) {
        text = applyRegex(looseRegex(), text, false);
    }
    return text;
}

} // namespace wf
