#pragma once

#include "Layer2/LexiconHitsCollector.h"
#include "Layer2/LexiconRule.h"
#include "Layer2/PostProcessStep.h"

#include <memory>
#include <vector>

namespace wf {

// Replaces every whole-word, case-insensitive occurrence of a rule's aliases
// by the term as the user wrote it, keeping a German inflection ending after
// hyphen variants, and records each change as a lexicon hit.
class LexiconReplacer final : public StageStep<LexiconReplacer> {
public:
    static constexpr std::u16string_view stageID = u"lexicon_replace";
    static constexpr std::u16string_view label = u"Lexikon-Korrektur";
    // In pattern order.
    static const std::vector<std::u16string>& inflectionEndings();

    // The rules prepared for matching (every alias with its pattern), made
    // once per lexicon and shared by every chain built while it is unchanged.
    class Compiled;
    static std::shared_ptr<const Compiled> compile(std::vector<LexiconRule> rules);

    LexiconReplacer(std::vector<LexiconRule> rules, std::shared_ptr<LexiconHitsCollector> hitsCollector);
    LexiconReplacer(std::shared_ptr<const Compiled> compiled,
                    std::shared_ptr<LexiconHitsCollector> hitsCollector);

    std::u16string apply(std::u16string_view text) const override;

    struct Replacement {
        std::u16string text;
        std::size_t count = 0;
    };
    // `alias` on word boundaries (plus an optional ending from `endings`,
    // kept as it stood) replaced by `replacement` literally.
    static Replacement replaceWordBoundary(std::u16string_view text, std::u16string_view alias,
                                           std::u16string_view replacement,
                                           const std::vector<std::u16string>& endings);

    const std::vector<LexiconRule>& rules() const;

private:
    std::shared_ptr<const Compiled> compiled_;
    std::shared_ptr<LexiconHitsCollector> hitsCollector_;
};

} // namespace wf
