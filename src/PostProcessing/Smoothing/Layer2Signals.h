#pragma once

#include <QString>
#include <set>
#include <vector>

namespace wf {

// What Layer 2 learnt about one dictation, carried to Layer 3: which rules
// changed the text, which lexicon terms it recognised, how many filler words
// were spoken. An immutable value; any thread.
struct Layer2Signals {
    // The lexicon hits of the Layer-2 run as Layer 3 reads them: the lexicon
    // term of each hit, per list. The pipeline fills it from the history's
    // lexicon hits (term hits, sounds-like hits, protected terms blocked).
    struct LexiconHitTerms {
        std::vector<QString> term;
        std::vector<QString> soundsLike;
        std::vector<QString> protectedBlocked;

        bool isEmpty() const { return term.empty() && soundsLike.empty() && protectedBlocked.empty(); }
        bool operator==(const LexiconHitTerms&) const = default;
    };

    std::set<QString> firedStageIDs;
    LexiconHitTerms lexiconHits;
    double fillerDensity = 0.0;
    QString rawText;

    bool operator==(const Layer2Signals&) const = default;

    // Whether the signals warrant a prompt adapted to this dictation: lexicon
    // hits, a hallucination or formatting step fired, or filler density above
    // the threshold (strictly).
    bool isEffective() const;

    // Share of filler words among the tokens of `rawText` (lower-cased, split
    // at every character that is not a letter, mark or digit); 0 without tokens.
    static double fillerDensityOf(const QString& rawText);

    // No fired steps, no hits, density 0, empty raw text.
    static const Layer2Signals& empty();

    static const std::set<QString>& fillerWords();
    static constexpr double fillerThreshold = 0.15;
};

// Layer-2 step ids the adaptive prompt reacts to.
namespace SmoothingPrompts {
const std::set<QString>& hallucinationStageIDs();
const std::set<QString>& formattingStageIDs();
} // namespace SmoothingPrompts

} // namespace wf
