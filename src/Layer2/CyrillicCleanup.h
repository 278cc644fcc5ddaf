#pragma once

#include "Layer2/PostProcessStep.h"

namespace wf {

// Drops every white-space separated piece that holds a Cyrillic letter from a
// German dictation (recognisers bleed Russian words into German audio).
class CyrillicCleanup final : public StageStep<CyrillicCleanup> {
public:
    static constexpr std::u16string_view stageID = u"cyrillic";
    static constexpr std::u16string_view label = u"Kyrillisch-Filter";

    explicit CyrillicCleanup(std::u16string_view expectedLanguage);
    std::u16string apply(std::u16string_view text) const override;
    const std::u16string& expectedLanguage() const { return expectedLanguage_; }

private:
    std::u16string expectedLanguage_;
};

} // namespace wf
