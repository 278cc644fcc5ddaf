#pragma once

#include "Layer2/PostProcessStep.h"

namespace wf {

// Collapses a top-level domain the speech engine repeated: ".de.de" gives ".de".
class EmailTLDRepetitionSquash final : public StageStep<EmailTLDRepetitionSquash> {
public:
    static constexpr std::u16string_view stageID = u"email-tld-squash";
    static constexpr std::u16string_view label = u"Wiederholte E-Mail-Endung kürzen";

    std::u16string apply(std::u16string_view text) const override;
};

// Writes a spoken e-mail address ("info at firma punkt de") as an address:
// local part, "@", domain labels and top-level domain joined by dots, lower
// case. Addresses without any dot before the top-level domain count only in
// very short dictations; the misheard dot "dort" only in short ones or next to
// a word that speaks of mail.
class EmailFormatter final : public StageStep<EmailFormatter> {
public:
    static constexpr std::u16string_view stageID = u"email-formatter";
    static constexpr std::u16string_view label = u"E-Mail-Adresse formatieren";

    std::u16string apply(std::u16string_view text) const override;
};

} // namespace wf
