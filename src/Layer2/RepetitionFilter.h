#pragma once

#include "Layer2/PostProcessStep.h"

#include <set>

namespace wf {

// A phrase of 2 to 8 words said three times back to back means the
// recogniser looped: the whole dictation is discarded.
class RepetitionFilter final : public StageStep<RepetitionFilter> {
public:
    static constexpr std::u16string_view stageID = u"repetition";
    static constexpr std::u16string_view label = u"Wiederholungs-Filter";

    std::u16string apply(std::u16string_view text) const override;

    std::size_t minNgramWords = 2;
    std::size_t maxNgramWords = 8;
    std::size_t minRepeatCount = 3;
};

// A single word said three or more times in a row collapses into one, except
// spoken commands ("Punkt Punkt Punkt" must reach the command steps).
class RepetitionSoftFilter final : public StageStep<RepetitionSoftFilter> {
public:
    static constexpr std::u16string_view stageID = u"repetition-soft";
    static constexpr std::u16string_view label = u"Wort-Repetition";

    static const std::set<std::u16string>& spokenCommandWords();

    std::u16string apply(std::u16string_view text) const override;

    std::size_t minRepeatCount = 3;
};

} // namespace wf
