/*
 * Turns spoken break commands into line breaks in a fixed sequence of regex passes over one
 * string. `apply` first replaces whole phrases such as "neue Zeile", then swaps every "Absatz"
 * that reads as a noun for a placeholder, lets the bare-word patterns consume the rest, and
 * finally puts the hidden words back. Each pass works on the text the previous one left, so their
 * order decides what counts as a command. The pattern tables are function-local statics, built on
 * first use and only read afterwards, while the noun tests ask `VoiceCommandReplacer` about the
 * neighbouring words.
 */
#include "Layer2/ParagraphCommands.h"

#include "Layer2/VoiceCommandReplacer.h"

#include "Text/Regex.h"
#include "Text/UnicodeText.h"

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace wf {
namespace {

struct Replacement {
    Regex regex;
    std::u16string replacementTemplate;
};

// Every paragraph command holds "Absatz"; most dictations have none.
const Regex& absatzGate() {
    static const Regex gate = compileRegex(u"absatz", RegexOptions::caseInsensitive);
    return gate;
}

// Hides a noun "Absatz" from the command patterns; never occurs in dictation.
constexpr std::u16string_view placeholder = u"\uE000ABSATZ\uE001";

// Run-time compiled so that a phrase that does not compile is left out; each
// pattern behind its gate (none: `absatzGate`).
std::vector<Replacement>
compileAll(std::initializer_list<std::tuple<std::u16string, std::u16string_view, std::u16string>> rows) {
    std::vector<Replacement> out;
    for (const auto& [pattern, replacement, gate] : rows) {
        if (auto regex = cachedRegex(pattern, RegexOptions::caseInsensitive)) {
            // A gate has to match every text its pattern can match, because a pattern whose gate
            // finds nothing is not tried. The "neue Zeile" and "zeilenumbruch" rows therefore
            // carry gates of their own: their text need not contain "Absatz".
            const Regex gated = regex->gatedBy(
                gate.empty() ? absatzGate() : compileRegex(gate, RegexOptions::caseInsensitive));
            out.push_back({gated, std::u16string(replacement)});
        }
    }
    return out;
}

const std::vector<Replacement>& phrasePatterns() {
    static const std::vector<Replacement> patterns = [] {
        // Group 1 is the phrase itself, where the noun-context test looks.
        auto phrase = [](std::u16string_view words) {
            // The match also takes in the blanks around the phrase, one comma before it and one
            // comma or full stop after it, so "Hallo, neue Zeile. Welt" becomes "Hallo", a break
            // and "Welt". A full stop before the phrase is not part of the match and stays with
            // its sentence.
            return u"\\s*,?\\s*\\b(" + std::u16string(words) + u")\\b[,\\.]?\\s*";
        };
        return compileAll({
            {phrase(u"neuer absatz"), u"\n\n", u"neuer absatz"},
            {phrase(u"neuer abschnitt"), u"\n\n", u"neuer abschnitt"},
            {phrase(u"neue zeile"), u"\n", u"neue zeile"},
            {phrase(u"zeilenumbruch"), u"\n", u"zeilenumbruch"},
        });
    }();
    return patterns;
}

// Matches "Absatz" after an article, possessive, preposition or similar word with at most two
// words between, as in "im dritten Absatz". With three words between, "der Text ist fertig Absatz"
// does not match and the word stays open to the command patterns. Only blanks may separate the
// words, so a full stop in between also prevents a match. Group 1 holds everything before
// "Absatz", which lets the caller write it back unchanged.
const Regex& articleAbsatzRegex() {
    static const Regex regex = [] {
        static constexpr std::u16string_view leadingWords[] = {
            u"der",     u"die",     u"das",     u"den",    u"dem",     u"des",     u"ein",     u"eine",
            u"einen",   u"einem",   u"einer",   u"eines",  u"mein",    u"meine",   u"meinen",  u"meinem",
            u"meiner",  u"meines",  u"dein",    u"deine",  u"deinen",  u"deinem",  u"deiner",  u"deines",
            u"sein",    u"seine",   u"seinen",  u"seinem", u"seiner",  u"seines",  u"ihr",     u"ihre",
            u"ihren",   u"ihrem",   u"ihrer",   u"ihres",  u"unser",   u"unsere",  u"unseren", u"unserem",
            u"unserer", u"unseres", u"euer",    u"eure",   u"euren",   u"eurem",   u"eurer",   u"eures",
            u"dieser",  u"diese",   u"dieses",  u"diesen", u"diesem",  u"jener",   u"jene",    u"jenes",
            u"jenen",   u"jenem",   u"welcher", u"welche", u"welches", u"welchen", u"welchem", u"jeder",
            u"jede",    u"jedes",   u"jeden",   u"jedem",  u"kein",    u"keine",   u"keinen",  u"keinem",
            u"keiner",  u"keines",  u"im",      u"am",     u"zum",     u"vom",     u"beim",    u"pro",
            u"je",      u"als",     u"für",     u"mit",    u"in",      u"an",      u"auf",     u"bei",
            u"wie",
        };
        std::vector<std::u16string> words(std::begin(leadingWords), std::end(leadingWords));
        return compileRegex(u"(\\b(?:" + UnicodeText::join(words, u"|") + u")\\s+(?:\\w+\\s+){0,2})Absatz\\b",
                            RegexOptions::caseInsensitive)
            .gatedBy(absatzGate());
    }();
    return regex;
}

const Regex& absatzWordRegex() {
    static const Regex regex =
        compileRegex(u"\\bAbsatz\\b", RegexOptions::caseInsensitive).gatedBy(absatzGate());
    return regex;
}

// The same noun-context test as the spoken-command step's; after "in" a
// line is a place ("in neue Zeile umbrechen").
bool isNoun(std::u16string_view text, const RegexMatch::Range& phrase) {
    if (!phrase.found()) {
        return false;
    }
    const auto at = static_cast<std::size_t>(phrase.location);
    const auto previous = VoiceCommandReplacer::previousLetterTokenStrict(text, at);
    return (previous && previous->word == u"in") ||
           VoiceCommandReplacer::punctuationDirectiveIsNoun(text, at);
}

// "Absatz 2", "Absatz zwei" cite a paragraph ("§ 5 Absatz 2"); "ein" and
// "eine" after a spoken "Absatz" begin the next sentence.
bool citesParagraph(std::u16string_view text, const RegexMatch::Range& word) {
    const VoiceCommandReplacer::Range range{static_cast<std::size_t>(word.location),
                                            static_cast<std::size_t>(word.length)};
    // `range` is built from the match before this test but is read only once `found` has
    // succeeded, so the order of the two conditions matters.
    if (!word.found() || !VoiceCommandReplacer::followingWordIsNumberWord(text, range)) {
        return false;
    }
    const auto next = VoiceCommandReplacer::followingWord(text, range);
    return !next || (*next != u"ein" && *next != u"eine");
}

// Row order matters, since every row is applied to the result of the one before. A command at the
// very start vanishes without a break. The rows with a comma come before the plain ones, because
// the plain row would match from the blank on and leave the comma behind: "Hallo, Absatz Welt"
// must give "Hallo", an empty line and "Welt". Rows ending in a lookahead need text after the
// command; those ending in "$" handle a command that closes the dictation.
const std::vector<Replacement>& absatzCommandPatterns() {
    static const std::vector<Replacement> patterns = compileAll({
        {u"^Absatz[.,]?\\s*$", u"", u""},
        {u"^Absatz[.,]?\\s+(?=\\S)", u"", u""},
        {u"([.!?])\\s*,?\\s+Absatz[.,]?\\s+(?=\\S)", u"$1\n\n", u""},
        {u",\\s+Absatz[.,]?\\s+(?=\\S)", u"\n\n", u""},
        {u"\\s+Absatz[.,]?\\s+(?=\\S)", u"\n\n", u""},
        {u"([.!?])\\s*,?\\s+Absatz[.,]?\\s*$", u"$1\n\n", u""},
        {u",\\s+Absatz[.,]?\\s*$", u"\n\n", u""},
        {u"\\s+Absatz[.,]?\\s*$", u"\n\n", u""},
    });
    return patterns;
}

} // namespace

std::u16string ParagraphCommands::apply(std::u16string_view input) const {
    if (!enabled_) {
        return std::u16string(input);
    }
    std::u16string text(input);
    // Phrases go first: the bare-word rows would otherwise take just "Absatz" out of "neuer
    // Absatz" and leave "neuer" standing in the text.
    for (const auto& p : phrasePatterns()) {
        text = p.regex.rewriteMatches(
            text, [&](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
                if (!m.hasGroup(1) || isNoun(source, m.range(1))) {
                    return std::nullopt;
                }
                return p.replacementTemplate;
            });
    }
    // "Absatz" as a noun ("durch Absatz getrennt", "der nächste Absatz",
    // "Absatz 2") is hidden from the command patterns below.
    text = absatzWordRegex().rewriteMatches(
        text, [](const RegexMatch& m, std::u16string_view source) -> std::optional<std::u16string> {
            if (!isNoun(source, m.range(0)) && !citesParagraph(source, m.range(0))) {
                return std::nullopt;
            }
            return std::u16string(placeholder);
        });
    // The private-use characters around the placeholder keep the hidden word from matching again:
    // the command rows want a blank or the text start directly before "Absatz", and this pattern
    // wants a blank there too.
    text = articleAbsatzRegex().replaceAll(text, u"$1" + std::u16string(placeholder));
    // One pass can miss neighbouring commands, because a match consumes the blank the next one
    // needs in front. "A Absatz Absatz B" first becomes "A", a break and "Absatz B"; the second
    // round takes that break in as blanks and leaves a single break. The loop ends once a round
    // changes nothing, or after ten rounds.
    for (int round = 0; round < 10; ++round) {
        const std::u16string before = text;
        for (const auto& p : absatzCommandPatterns()) {
            text = p.regex.replaceAll(text, std::u16string_view(p.replacementTemplate));
        }
        if (text == before) {
            break;
        }
    }
    // Searching on from `at` is enough, as the restored word contains no placeholder. Hidden words
    // come back as "Absatz" whatever their case was before.
    for (std::size_t at = text.find(placeholder); at != std::u16string::npos;
         at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), u"Absatz");
    }
    return text;
}

} // namespace wf
