#pragma once

#include "Layer2/PostProcessStep.h"
#include "Text/Regex.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wf {

// Turns spoken German punctuation, quotation and bracket commands ("Komma",
// "Anführungszeichen auf", "Klammer zu" …) into the characters they name,
// while ordinary uses of the same words stay words ("ein Komma", "Punkt drei",
// "wörtlich Komma", inside a spoken quotation, a closing bracket with nothing
// open). A "Punkt" or "Schrägstrich" inside a file name, domain, address or
// path joins its parts ("README.md", "/etc/hosts"). Stateless between calls;
// any thread.
class VoiceCommandReplacer final : public StageStep<VoiceCommandReplacer> {
public:
    static constexpr std::u16string_view stageID = u"voice-commands";
    static constexpr std::u16string_view label = u"Sprachbefehle";

    // `codingCommands`: the Layer-3 domain is "coding", which adds
    // "kleiner als" → "<" and "größer als" → ">".
    VoiceCommandReplacer(bool enabled, bool codingCommands);

    std::u16string apply(std::u16string_view text) const override;

    bool enabled() const { return enabled_; }
    bool codingCommands() const { return codingCommands_; }

    // Brackets written before the commands count as open: "(" "{" "[" add
    // one, ")" "}" "]" subtract one while above zero.
    static int literalOpenBracketBalance(std::u16string_view text);
    static bool isOpeningBracket(std::u16string_view bracket);
    // The bracket a phrase like "eckige Klammer zu" names, or none.
    static std::optional<std::u16string> bracketReplacement(std::u16string_view phrase);

    // Word-context tests. Offsets are UTF-16 code units; a range is (location, length).
    using Range = std::pair<std::size_t, std::size_t>;
    struct PreviousToken {
        std::u16string word; // lower-cased
        std::size_t start = 0;
    };
    static std::optional<PreviousToken> previousLetterTokenStrict(std::u16string_view text,
                                                                  std::size_t before);
    static std::optional<std::u16string> followingWord(std::u16string_view text, Range after);
    static bool hasLetterTokenInSameClauseBefore(std::u16string_view head, std::size_t wordStart);
    static bool precedingTokenIsNounishContext(std::u16string_view text, std::size_t before);
    static bool isAdjectivelyInflected(std::u16string_view word);
    static bool precedingAdjectiveChainAnchorsAtDeterminer(std::u16string_view text, std::size_t before);
    static bool followingWordIsNumberWord(std::u16string_view text, Range after);
    static bool schraegerIsComparative(std::u16string_view text, Range phrase);
    // "in", "ohne", "keine", "zwischen Anführungszeichen", or a noun context.
    static bool quoteCommandIsNoun(std::u16string_view text, std::size_t before);
    // The noun-context test every spoken command asks, the paragraph commands
    // and the spoken wrappers included. The command word starting at `before`
    // stays a word when it
    // - follows an article, a possessive, a demonstrative ("derselbe",
    //   "solcher") or a preposition ("mittels Doppelpunkt", "mit einem
    //   Zeilenumbruch", "die öffnende Klammer", "eine neue Zeile"), directly
    //   or behind up to two adjectives ("mit einem kleinen Fragezeichen");
    // - follows an adjective or participle without an article ("ohne
    //   abschließenden Zeilenumbruch", "mit vorangestelltem Ausrufezeichen");
    // - is part of a hyphenated compound ("Punkt-Notation", "Doppelpunkt- und");
    // - is one name in a list of names ("Komma oder Semikolon", "(Fragezeichen,
    //   Doppelpunkt und Punkt)");
    // - is the "Klammern" or "Anführungszeichen" of "in Klammern …" in a
    //   sentence that describes them ("… in Anführungszeichen zu setzen",
    //   "die in Klammern angegebenen Werte", "Der Wert in Klammern zeigt …").
    static bool punctuationDirectiveIsNoun(std::u16string_view text, std::size_t before);
    // The phrase is joined by a hyphen to a letter or digit ("10-Punkt-Plan",
    // "Komma-Regel"), or carries a hyphen that stands for the rest of a
    // compound ("Doppelpunkt- und Punkt-Notation"): never a command.
    static bool isHyphenCompoundPart(std::u16string_view text, Range phrase);
    // Whether a word written in lower case has the shape of a past participle:
    // "ge…t"/"ge…en" behind at most one separable prefix ("gesetzt",
    // "angezeigt", "hervorgehoben"), "…iert" ("markiert"), or an inseparable
    // prefix with "…t" ("verwendet", "erwähnt").
    static bool looksLikeParticiple(std::u16string_view written);
    static bool punktIsDirective(std::u16string_view text, Range phrase);

private:
    struct CommandState {
        bool useAutoQuotes = false;
        bool inQuoteBlock = false;
        bool expectingOpen = true;
        int openBracketBalance = 0;
        // Where the last "Zitat Ende" (or "Zitat zu", "Zitatende") stands.
        std::optional<std::size_t> lastQuotationClose;
    };
    struct MatchedPhrase {
        std::u16string phrase;
        std::u16string canonical;
        Range range;
    };

    std::u16string protectMentions(std::u16string_view text) const;
    std::u16string applyCommands(std::u16string_view text) const;
    const Regex& activeCommandRegex() const;
    static std::u16string recoverUnpairedQuoteCommand(std::u16string_view text);
    static std::optional<MatchedPhrase> matchedPhrase(const RegexMatch& match, std::u16string_view text);
    static std::optional<std::u16string> canonicalForm(const RegexMatch& match, std::u16string_view text);
    static bool usesAutoQuotes(const std::vector<RegexMatch>& matches, std::u16string_view text);
    static std::optional<std::u16string> replacement(const MatchedPhrase& phrase, std::u16string_view text,
                                                     CommandState& state);
    static std::optional<std::u16string> otherReplacement(const MatchedPhrase& phrase, CommandState& state);
    static std::u16string cleanupWhitespace(std::u16string_view text);

    bool enabled_;
    bool codingCommands_;
};

} // namespace wf
