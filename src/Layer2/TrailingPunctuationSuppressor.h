#pragma once

#include "Layer2/PostProcessStep.h"

#include <set>

namespace wf {

// The kind of text field a dictation goes into.
enum class TargetFieldKind { multiLine, singleLine, unknown };

// Removes the final "." or "!" of a dictation too short to be a sentence
// ("Danke." gives "Danke"); "?" always stays.
class TrailingPunctuationSuppressor final : public StageStep<TrailingPunctuationSuppressor> {
public:
    static constexpr std::u16string_view stageID = u"trailing-punct-suppress";
    static constexpr std::u16string_view label = u"Schluss-Satzzeichen bei Kurz-Diktat";

    static const std::set<std::u16string>& sentenceVerbs();
    std::u16string apply(std::u16string_view text) const override;
};

// Adds the closing period the pipeline wants when Layer 3 was skipped for
// length, unless the field is single-line, the text already ends in a mark,
// it asks a question, or it is so short the suppressor would drop it again.
struct SentenceEndPunctuator {
    static constexpr std::u16string_view stageID = u"sentence-end-period";
    static constexpr std::u16string_view label = u"Schlusspunkt bei Kurz-Diktat";

    static const std::set<std::u16string>& questionWords();
    static std::u16string apply(std::u16string_view text, TargetFieldKind field);
};

} // namespace wf
