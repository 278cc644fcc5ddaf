/*
 * Trips when a dictated question comes back without its closing question mark. evaluate() strips
 * quotation marks and whitespace from the edges of both texts, compares their endings, and then
 * lets the first input word decide through isInterrogative(). The output's wording is not examined
 * beyond its last character.
 */
#include "Layer3/InterrogativePreservationSanityLane.h"

#include "Layer3/SanityLaneSupport.h"

#include <set>

namespace wf {

// Quotation marks count as edge characters so that a question mark directly inside a closing quote
// still ends the text.
bool InterrogativePreservationSanityLane::isEdgeCharacter(char32_t c) {
    switch (c) {
    case 0x201E:
    case 0x201C:
    case 0x201D:
    case 0x2018:
    case 0x2019:
    case 0x00BB:
    case 0x00AB:
    case 0x0022:
    case 0x0027:
        return true;
    default:
        return SanityLaneSupport::isWhitespaceOrNewline(c);
    }
}

// Matches whole words in lower case only, so the caller must lower-case first and each inflected
// form needs its own entry. Verbs are listed because yes-no questions open with them, as in
// "Kannst du kommen?".
bool InterrogativePreservationSanityLane::isInterrogative(const QString& word) {
    static const std::set<QString> words = [] {
        const char16_t* list[] = {u"wann",    u"wo",        u"wohin",     u"woher",   u"wozu",    u"wofür",
                                  u"womit",   u"wodurch",   u"wovon",     u"worüber", u"wer",     u"wen",
                                  u"wem",     u"wessen",    u"was",       u"wie",     u"warum",   u"wieso",
                                  u"weshalb", u"weswegen",  u"welche",    u"welcher", u"welches", u"welchem",
                                  u"welchen", u"inwiefern", u"inwieweit", u"ist",     u"sind",    u"war",
                                  u"waren",   u"bin",       u"bist",      u"hat",     u"haben",   u"hatte",
                                  u"hatten",  u"kann",      u"kannst",    u"könnt",   u"könnte",  u"könnten",
                                  u"wird",    u"werden",    u"würde",     u"würden",  u"soll",    u"sollen",
                                  u"sollte",  u"muss",      u"müssen",    u"darf",    u"dürfen",  u"gibt",
                                  u"geht",    u"macht",     u"wurde",     u"wurden",  u"kommt",   u"liegt"};
        std::set<QString> set;
        for (const char16_t* w : list) {
            set.insert(QString::fromUtf16(w));
        }
        return set;
    }();
    return words.contains(word);
}

SanityVerdict InterrogativePreservationSanityLane::evaluate(const QString& input,
                                                            const QString& output) const {
    const QString in = SanityLaneSupport::trimmed(input, isEdgeCharacter);
    const QString out = SanityLaneSupport::trimmed(output, isEdgeCharacter);
    // An empty input passes here, since it has no question mark; an empty output goes on to the
    // word test.
    if (!in.endsWith(QLatin1Char('?')) || out.endsWith(QLatin1Char('?'))) {
        return SanityVerdict::pass();
    }
    const std::optional<QString> first = SanityLaneSupport::firstWordLowercased(in);
    // "Wann kommt er?" turned into "Er kommt morgen." trips on "wann"; "Er kommt morgen?" losing
    // its mark passes, because "er" is not listed.
    if (first && isInterrogative(*first)) {
        return SanityVerdict::trip(QStringLiteral("answer-slip-wh"));
    }
    return SanityVerdict::pass();
}

} // namespace wf
