#pragma once

#include "Layer2/PostProcessStep.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wf {

// Writes spoken German numbers and number habits in digits: letters spelled
// after "buchstabiere", PIN and phone digits, number lists anchored on a long
// number, "dritten März" dates, versions ("zwei punkt null"), outline labels
// ("A.3"), runs of digit words, euro amounts, IPv4 addresses the recogniser
// split, and clock times. A lone number word ("drei Äpfel"), words above
// ninety-nine and an ordinal without a month stay as spoken. Output never
// depends on the process locale. Stateless; any thread.
class NumberNormalizer final : public StageStep<NumberNormalizer> {
public:
    static constexpr std::u16string_view stageID = u"number-norm";
    static constexpr std::u16string_view label = u"Zahlen-Normalisierung";

    std::u16string apply(std::u16string_view text) const override;

    // Spoken letters and letter names of spell mode, keyed lower case ("be" → "B").
    static const std::map<std::u16string, std::u16string>& spellLetters();
    // Ordinal stems with their numbers: "erste" 1 … "einunddreißigste" 31
    // ("siebte" and "siebente" both 7).
    static const std::map<std::u16string, int>& germanOrdinalStemMap();
    // "januar" 1 … "dezember" 12.
    static const std::map<std::u16string, int>& germanMonths();
    // The stems of `germanOrdinalStemMap`, longest first, joined with "|".
    static const std::u16string& ordinalStemAlternation();

    // A unit word ("eins" → 1) of a lower-cased word, or none.
    static std::optional<int> singleDigit(std::u16string_view lowered);
    // "null" … "neunundneunzig" (lower-cased) as 0 … 99, or none.
    static std::optional<int> parseGermanZeroToNinetyNine(std::u16string_view lowered);
    // `after` begins with blanks and a capitalised word, a noun that a number
    // before it counts ("drei Monate").
    static bool nounFollows(std::u16string_view after);
    // Digits, optionally after one "+" or "-", that fit a signed 64-bit integer.
    static std::optional<std::int64_t> parseDecimal(std::u16string_view token);

private:
    static std::u16string normalizeSpellMode(std::u16string_view text);
    static std::u16string normalizePinSequence(std::u16string_view text);
    static std::u16string normalizeNumberAnchoredSequence(std::u16string_view text);
    static std::u16string normalizeDate(std::u16string_view text);
    static std::u16string normalizeVersionDots(std::u16string_view text);
    static std::u16string normalizeDecimalComma(std::u16string_view text);
    static std::u16string joinVersionDigitGaps(std::u16string_view text);
    static std::u16string normalizeHierarchyLetterDigit(std::u16string_view text);
    static std::u16string normalizeDigitWordSequences(std::u16string_view text);
    static std::u16string normalizeEuro(std::u16string_view text);
    static std::u16string fixIPs(std::u16string_view text);
    static std::u16string fixTimes(std::u16string_view text);
};

} // namespace wf
