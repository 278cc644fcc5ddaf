#pragma once

#include "Layer2/LexiconRule.h"
#include "Layer2/PostProcessStep.h"

#include <map>
#include <set>
#include <vector>

namespace wf {

// Writes the known acronyms a recogniser capitalises like words ("Api",
// "Guis") in capitals, unless the user's lexicon owns the spelling.
class AcronymCaseNormalizer final : public StageStep<AcronymCaseNormalizer> {
public:
    static constexpr std::u16string_view stageID = u"acronym-case";
    static constexpr std::u16string_view label = u"Akronym-Großschreibung";

    static const std::map<std::u16string, std::u16string>& acronymCanonicalForms();

    explicit AcronymCaseNormalizer(const std::vector<LexiconRule>& rules);
    std::u16string apply(std::u16string_view text) const override;

    const std::set<std::u16string>& lexiconBypass() const { return lexiconBypass_; }

private:
    std::set<std::u16string> lexiconBypass_;
};

// "HTTPS://", "Http://" … become lower case; the rest of the address stays.
class URISchemeNormalizer final : public StageStep<URISchemeNormalizer> {
public:
    static constexpr std::u16string_view stageID = u"uri-scheme-norm";
    static constexpr std::u16string_view label = u"URL-Schema lowercase";
    std::u16string apply(std::u16string_view text) const override;
};

// A paragraph (after a blank line) starts with a capital letter.
class SentenceCaseAfterBreak final : public StageStep<SentenceCaseAfterBreak> {
public:
    static constexpr std::u16string_view stageID = u"sentence-case";
    static constexpr std::u16string_view label = u"Großschreibung nach Satzende";
    std::u16string apply(std::u16string_view text) const override;
};

} // namespace wf
