/*
 * Turns spoken German wrapping phrases, "in Klammern …" and "in Anführungszeichen …", into
 * bracketed or quoted text. For each wrapper, apply runs four regex passes in a row, each on the
 * output of the one before. A pattern only proposes a match: the pass then checks word lists and
 * the surrounding clause for signs that the speaker is talking about the marks, and declines with
 * nullopt if it finds one. The word lists and compiled patterns are static, built on first use,
 * and hold lower-case words, so text is lowered before each lookup.
 */
#include "Layer2/VoiceCommandPhrases.h"

#include "Layer2/VoiceCommandReplacer.h"

#include "Text/UnicodeText.h"

#include <algorithm>
#include <optional>

#include <unicode/uchar.h>

namespace wf {
namespace {

// A letter followed by letters or hyphens, so "E-Mail" is one word here, whereas the letter-run
// helpers below split it into "E" and "Mail". Digits end the word.
constexpr std::u16string_view wordPattern = u"[\\p{L}][\\p{L}\\-]*";

// Bounds the clause scans below. Commas, colons and semicolons do not count, so a verb before a
// comma still belongs to the same clause.
bool isSentenceEnd(char16_t c) {
    return c == u'.' || c == u'!' || c == u'?';
}

// One blank and the text of `group`, or nothing when it took no part.
std::u16string extractMarkerSuffix(const RegexMatch& m, std::size_t group, std::u16string_view text) {
    if (!m.hasGroup(group)) {
        return {};
    }
    std::u16string suffix(u" ");
    suffix += m.group(text, group);
    return suffix;
}

// The runs of letters of `s`, in order, as written.
std::vector<std::u16string_view> letterRunsAsWritten(std::u16string_view s) {
    // The runs are views into `s`, so the caller's text must outlive them.
    std::vector<std::u16string_view> runs;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t length = 1;
        // The length is written back by codePointAt and used as the step, so a scalar that takes
        // two code units is not split.
        if (!UnicodeText::isLetterScalar(UnicodeText::codePointAt(s, i, &length))) {
            i += length;
            continue;
        }
        const std::size_t start = i;
        // Reads the scalar at `start` again, so a run is never empty. The scalar that ends the run
        // is left for the outer loop.
        while (i < s.size() && UnicodeText::isLetterScalar(UnicodeText::codePointAt(s, i, &length))) {
            i += length;
        }
        runs.push_back(s.substr(start, i - start));
    }
    return runs;
}

// The lower-cased runs of letters of `s`, in order.
std::vector<std::u16string> letterRuns(std::u16string_view s) {
    std::vector<std::u16string> runs;
    for (const auto run : letterRunsAsWritten(s)) {
        runs.push_back(UnicodeText::lower(run));
    }
    return runs;
}

// Whether the sentence describes the brackets or quotes of the matched "in
// Klammern"/"in Anführungszeichen" rather than asking for them; the word
// after "in" is asked the spoken commands' noun-context test.
bool describesWrapper(std::u16string_view text, const RegexMatch::Range& match) {
    const std::size_t end = std::min(match.end(), text.size());
    // The match may open with blanks or a separator, so the scan walks to the trigger word. For ",
    // in Klammern siehe oben" it skips to offset 2, passes "in" to 4 and the blank to 5, where
    // "Klammern" starts; that position is what the noun test receives.
    std::size_t i = static_cast<std::size_t>(match.location);
    while (i < end && !UnicodeText::isLetterScalar(text[i])) {
        ++i;
    }
    while (i < end && UnicodeText::isLetterScalar(text[i])) {
        ++i;
    }
    while (i < end && UnicodeText::isWhitespace(text[i])) {
        ++i;
    }
    return i < end && VoiceCommandReplacer::punctuationDirectiveIsNoun(text, i);
}

// Each wrapper pattern holds its trigger word; most dictations have neither.
Regex triggerGate(std::u16string_view trigger) {
    return compileRegex(Regex::escapedPattern(trigger), RegexOptions::caseInsensitive);
}

} // namespace

// The trigger goes into the four patterns unescaped, so it must hold no regex metacharacters. The
// content group is lazy, which leaves a closing "sein" or "setzen" to its own group, and it cannot
// cross punctuation. Closing marks are matched by lookahead only and so stay in the text. Group
// numbers are relied on by the apply methods: afterSeparator has the separator as group 1, which
// moves content to 2 and the verb to 3.
VoiceCommandPhrases::Wrapper::Wrapper(std::u16string_view trigger, std::u16string openMark,
                                      std::u16string closeMark)
    : open(std::move(openMark))
    , close(std::move(closeMark))
    , sentenceStart(compileRegex(u"^\\s*\\bin\\s+" + std::u16string(trigger) +
                                     u"\\s+([^.!?;:,]+?)(?:\\s+(sein|setzen))?\\s*(?=[.!?,])",
                                 RegexOptions::caseInsensitive)
                        .gatedBy(triggerGate(trigger)))
    , afterSeparator(compileRegex(u"\\s*([,.!?])\\s+\\bin\\s+" + std::u16string(trigger) +
                                      u"\\s+([^.!?;:,]+?)(?:\\s+(sein|setzen))?\\s*(?=[.!?])",
                                  RegexOptions::caseInsensitive)
                         .gatedBy(triggerGate(trigger)))
    , inlineSingleWord(compileRegex(u"\\bin\\s+" + std::u16string(trigger) + u"\\s+(" +
                                        std::u16string(wordPattern) + u")\\s+(" +
                                        std::u16string(wordPattern) + u")\\s*(?=[.!?])",
                                    RegexOptions::caseInsensitive)
                           .gatedBy(triggerGate(trigger)))
    , inlineNextWord(compileRegex(u"\\bin\\s+" + std::u16string(trigger) + u"\\s+(" +
                                      std::u16string(wordPattern) +
                                      u")(?![\\p{L}\\-])(?:\\s*,?\\s*\\b(ausrufezeichen|fragezeichen)\\b)?",
                                  RegexOptions::caseInsensitive)
                         .gatedBy(triggerGate(trigger))) {}

const std::vector<VoiceCommandPhrases::Wrapper>& VoiceCommandPhrases::wrappers() {
    static const std::vector<Wrapper> list{
        Wrapper(u"Klammern", u"(", u")"),
        Wrapper(u"Anführungszeichen", u"\u201E", u"\u201C"),
    };
    return list;
}

// Words that cannot open wrapped content. "setzen" is here because in "In Klammern setzen." the
// content group has to take the verb itself, and that sentence must stay as it is.
const std::set<std::u16string>& VoiceCommandPhrases::functionWords() {
    static const std::set<std::u16string> words{
        u"und",   u"oder",   u"aber", u"sondern", u"ist",     u"sind",   u"war",   u"waren",
        u"wird",  u"werden", u"sein", u"setzen",  u"gesetzt", u"stehen", u"steht", u"schreiben",
        u"nicht", u"auch",   u"weil", u"dass",    u"wenn",    u"zu",
    };
    return words;
}

// Lookup is by exact form with no stemming, so each inflection needs its own entry.
const std::set<std::u16string>& VoiceCommandPhrases::metaVerbs() {
    static const std::set<std::u16string> words{
        u"sage",        u"sagst",        u"sagt",         u"sagen",         u"sagte",       u"sagten",
        u"sagtest",     u"gesagt",       u"spreche",      u"sprichst",      u"spricht",     u"sprechen",
        u"sprach",      u"sprachen",     u"gesprochen",   u"schreibe",      u"schreibst",   u"schreibt",
        u"schreiben",   u"schrieb",      u"schrieben",    u"geschrieben",   u"lese",        u"liest",
        u"lesen",       u"las",          u"lasen",        u"gelesen",       u"zitiere",     u"zitierst",
        u"zitiert",     u"zitieren",     u"zitierte",     u"zitierten",     u"kommentiere", u"kommentierst",
        u"kommentiert", u"kommentieren", u"kommentierte", u"kommentierten", u"notiere",     u"notierst",
        u"notiert",     u"notieren",     u"notierte",     u"notierten",     u"vermerke",    u"vermerkst",
        u"vermerkt",    u"vermerken",    u"vermerkte",    u"vermerkten",    u"drucke",      u"druckst",
        u"druckt",      u"drucken",      u"druckte",      u"druckten",      u"gedruckt",    u"ergänze",
        u"ergänzt",     u"ergänzen",     u"ergänzte",     u"ergänzten",     u"stehe",       u"stehst",
        u"steht",       u"stehen",       u"stand",        u"standen",       u"stünde",      u"stünden",
        u"gestanden",   u"setze",        u"setzt",        u"setzen",        u"setzte",      u"setzten",
        u"gesetzt",     u"erscheine",    u"erscheinst",   u"erscheint",     u"erscheinen",  u"erschien",
        u"erschienen",  u"befindet",     u"befinden",
    };
    return words;
}

// Forms of "werden" and "sein" only. "haben" is left out, so a perfect such as "ich habe …
// gesetzt" is not taken for a passive.
const std::set<std::u16string>& VoiceCommandPhrases::auxiliaryVerbs() {
    static const std::set<std::u16string> words{
        u"werde",  u"wirst", u"wird",   u"werden", u"werdet", u"wurde", u"wurdest", u"wurden",
        u"wurdet", u"würde", u"würden", u"worden", u"bin",    u"bist",  u"ist",     u"sind",
        u"seid",   u"war",   u"waren",  u"wäre",   u"wären",  u"sei",   u"sein",    u"gewesen",
    };
    return words;
}

// The keys are repeated in the inlineNextWord pattern. A mark added only here would work in
// applyInlineSingleWord, but applyInlineNextWord would not capture it after a word.
const std::map<std::u16string, std::u16string>& VoiceCommandPhrases::punctuationWords() {
    static const std::map<std::u16string, std::u16string> words{{u"ausrufezeichen", u"!"},
                                                                {u"fragezeichen", u"?"}};
    return words;
}

std::u16string VoiceCommandPhrases::apply(std::u16string_view input) const {
    if (!enabled_ || input.empty()) {
        return std::u16string(input);
    }
    std::u16string text(input);
    for (const Wrapper& wrapper : wrappers()) {
        // The whole-phrase passes must come before the one-word passes. In "Das ist wichtig, in
        // Klammern siehe oben." a one-word pass running first could wrap "siehe" alone and leave
        // "oben" outside. A phrase that one pass declines is still offered to the later ones.
        text = applySentenceStart(wrapper, text);
        text = applyAfterSeparator(wrapper, text);
        text = applyInlineSingleWord(wrapper, text);
        text = applyInlineNextWord(wrapper, text);
    }
    return text;
}

// "In Klammern Beispiel setzen." → "(Beispiel) setzen."
std::u16string VoiceCommandPhrases::applySentenceStart(const Wrapper& w, std::u16string_view text) {
    return w.sentenceStart.rewriteMatches(
        text, [&](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            // rangeCount includes the whole match, so 3 stands for two groups. Group 2, the
            // closing verb, is optional and therefore not required here.
            if (m.rangeCount() < 3 || !m.hasGroup(1)) {
                return std::nullopt;
            }
            const auto content = m.group(source, 1);
            if (startsWithVerbOrFunctionWord(content) || describesWrapper(source, m.range(0))) {
                return std::nullopt;
            }
            return w.open + std::u16string(content) + w.close + extractMarkerSuffix(m, 2, source);
        });
}

// "Das ist wichtig, in Klammern siehe oben." → "Das ist wichtig (siehe oben)."
std::u16string VoiceCommandPhrases::applyAfterSeparator(const Wrapper& w, std::u16string_view text) {
    return w.afterSeparator.rewriteMatches(
        text, [&](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() < 4 || !m.hasGroup(1) || !m.hasGroup(2)) {
                return std::nullopt;
            }
            // The match starts at the blanks or separator, so the prefix lacks the separator and
            // hasMetaVerb has to be given it separately.
            const auto prefix = source.substr(0, static_cast<std::size_t>(m.range(0).location));
            const auto content = m.group(source, 2);
            const auto separator = m.group(source, 1);
            // After a comma the earlier clause still counts: "Er sagte, in Klammern siehe oben."
            // is left alone because of "sagte". After a full stop that clause is over, so neither
            // its verbs nor its auxiliaries matter.
            if (hasMetaVerb(prefix, separator) || startsWithVerbOrFunctionWord(content) ||
                (!isSentenceEnd(separator.front()) && clauseIsPassive(source, m.range(0))) ||
                describesWrapper(source, m.range(0))) {
                return std::nullopt;
            }
            // The match swallowed the separator and the blanks around it, so one blank is put
            // back. "Gut. In Klammern Beispiel." becomes "Gut (Beispiel)." when no check objects.
            return u" " + w.open + std::u16string(content) + w.close + extractMarkerSuffix(m, 3, source);
        });
}

// "Wir testen in Klammern Version zwei." → "Wir testen (Version) zwei."
std::u16string VoiceCommandPhrases::applyInlineSingleWord(const Wrapper& w, std::u16string_view text) {
    return w.inlineSingleWord.rewriteMatches(
        text, [&](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() < 3 || !m.hasGroup(1) || !m.hasGroup(2)) {
                return std::nullopt;
            }
            const auto prefix = source.substr(0, static_cast<std::size_t>(m.range(0).location));
            const auto word = m.group(source, 1);
            // The empty separator makes hasMetaVerb scan the clause in front, as this pattern
            // consumes no punctuation.
            if (hasMetaVerb(prefix, {}) || functionWords().contains(UnicodeText::lower(word)) ||
                clauseIsPassive(source, m.range(0)) || describesWrapper(source, m.range(0))) {
                return std::nullopt;
            }
            const auto following = m.group(source, 2);
            // A spoken mark as the second word goes inside the wrapper: "in Klammern Version
            // Fragezeichen." gives "(Version?)." with the final full stop kept by the lookahead.
            if (auto mark = punctuationWords().find(UnicodeText::lower(following));
                mark != punctuationWords().end()) {
                return w.open + std::u16string(word) + mark->second + w.close;
            }
            return w.open + std::u16string(word) + w.close + u" " + std::u16string(following);
        });
}

// "Er rief in Anführungszeichen Hallo, Fragezeichen" → "Er rief „Hallo?“"
std::u16string VoiceCommandPhrases::applyInlineNextWord(const Wrapper& w, std::u16string_view text) {
    return w.inlineNextWord.rewriteMatches(
        text, [&](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (m.rangeCount() < 2 || !m.hasGroup(1)) {
                return std::nullopt;
            }
            const auto word = m.group(source, 1);
            const std::u16string lowered = UnicodeText::lower(word);
            // This pattern needs no closing punctuation and can match in mid-sentence, so the
            // clause is searched for a meta verb on both sides: "in Klammern Hallo sagt er" is
            // declined because of "sagt". A mark name standing as the word itself is also refused.
            if (functionWords().contains(lowered) || punctuationWords().contains(lowered) ||
                clauseHasMetaVerb(source, m.range(0)) || clauseIsPassive(source, m.range(0)) ||
                describesWrapper(source, m.range(0))) {
                return std::nullopt;
            }
            // Stays empty when no mark word followed. The comma is consumed only together with a
            // mark word, so "in Klammern Hallo, danach" keeps its comma after the closing bracket.
            std::u16string mark;
            if (m.rangeCount() > 2 && m.hasGroup(2)) {
                if (auto found = punctuationWords().find(UnicodeText::lower(m.group(source, 2)));
                    found != punctuationWords().end()) {
                    mark = found->second;
                }
            }
            return w.open + std::u16string(word) + mark + w.close;
        });
}

bool VoiceCommandPhrases::startsWithVerbOrFunctionWord(std::u16string_view s) {
    // Only the first run of letters decides, and digits or signs before it are skipped. Content
    // without letters, such as "42", gives false and may be wrapped.
    const auto runs = letterRuns(s);
    if (runs.empty()) {
        return false;
    }
    return functionWords().contains(runs.front()) || metaVerbs().contains(runs.front());
}

bool VoiceCommandPhrases::containsMetaVerb(std::u16string_view s) {
    for (const auto& run : letterRuns(s)) {
        if (metaVerbs().contains(run)) {
            return true;
        }
    }
    return false;
}

bool VoiceCommandPhrases::hasMetaVerb(std::u16string_view prefix, std::u16string_view consumedSeparator) {
    // A sentence mark taken into the match already closed the clause in front, so nothing in the
    // prefix can refer to the phrase.
    if (consumedSeparator.size() == 1 && isSentenceEnd(consumedSeparator.front())) {
        return false;
    }
    std::size_t clauseStart = 0;
    // `i` is one past the character tested, which keeps the unsigned index from wrapping and makes
    // it the clause start when a mark is found. In "Er sagte ja. Wir testen " the full stop is at
    // 11, so the clause starts at 12 and "sagte" is not seen.
    for (std::size_t i = prefix.size(); i > 0; --i) {
        if (isSentenceEnd(prefix[i - 1])) {
            clauseStart = i;
            break;
        }
    }
    return containsMetaVerb(prefix.substr(clauseStart));
}

// Needs both halves in order: an auxiliary before the match and a participle from the match start
// to the sentence end. "Das ist wichtig, in Klammern siehe oben." has "ist" in front, but that
// alone does not block the rewrite.
bool VoiceCommandPhrases::clauseIsPassive(std::u16string_view text, const RegexMatch::Range& around) {
    const auto start = static_cast<std::size_t>(around.location);
    std::size_t clauseStart = 0;
    for (std::size_t i = start; i > 0; --i) {
        if (isSentenceEnd(text[i - 1])) {
            clauseStart = i;
            break;
        }
    }
    // Starts at the match start rather than its end, because the participle may be among the
    // matched words, as "gesetzt" is in "wird in Klammern Beispiel gesetzt."
    std::size_t clauseEnd = start;
    while (clauseEnd < text.size() && !isSentenceEnd(text[clauseEnd])) {
        ++clauseEnd;
    }
    const auto before = text.substr(clauseStart, start - clauseStart);
    const bool auxiliary = std::ranges::any_of(
        letterRuns(before), [](const std::u16string& run) { return auxiliaryVerbs().contains(run); });
    if (!auxiliary) {
        return false;
    }
    // Runs keep their capitals here, unlike the list lookups, so the participle test sees each
    // word as dictated.
    return std::ranges::any_of(letterRunsAsWritten(text.substr(start, clauseEnd - start)),
                               VoiceCommandReplacer::looksLikeParticiple);
}

// Searches the sentence around the match but not the match itself, so the word to be wrapped may
// be a meta verb without blocking its own rewrite.
bool VoiceCommandPhrases::clauseHasMetaVerb(std::u16string_view text, const RegexMatch::Range& around) {
    const auto start = static_cast<std::size_t>(around.location);
    const std::size_t end = around.end();
    std::size_t before = 0;
    for (std::size_t i = start; i > 0; --i) {
        if (isSentenceEnd(text[i - 1])) {
            before = i;
            break;
        }
    }
    std::size_t after = end;
    while (after < text.size() && !isSentenceEnd(text[after])) {
        ++after;
    }
    return containsMetaVerb(text.substr(before, start - before)) ||
           containsMetaVerb(text.substr(end, after - end));
}

} // namespace wf
