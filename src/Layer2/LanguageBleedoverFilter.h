#pragma once

#include "Layer2/PostProcessStep.h"

#include <set>

namespace wf {

// Empties a dictation that came out as English: no German special letter and
// at least 40 % English stop words among at least three tokens.
class LanguageBleedoverFilter final : public StageStep<LanguageBleedoverFilter> {
public:
    static constexpr std::u16string_view stageID = u"language-de";
    static constexpr std::u16string_view label = u"Sprachfilter (DE)";

    static const std::set<std::u16string>& englishStopwords();
    // "ä", "ö", "ü" or "ß" after lower-casing.
    static bool containsGermanDiacritic(std::u16string_view text);

    explicit LanguageBleedoverFilter(std::u16string_view expectedLanguage);
    std::u16string apply(std::u16string_view text) const override;

    double stopwordRatioThreshold = 0.4;
    std::size_t minTokensToEvaluate = 3;

private:
    std::u16string expectedLanguage_;
};

} // namespace wf
