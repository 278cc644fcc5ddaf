#pragma once

#include "Text/Regex.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wf {

// Decides whether the Layer-3 output kept the structure Layer 2 produced:
// quoted passages, bracket groups, slash compounds and line breaks. Pure; any
// thread.
struct DictatedStructureGuard {
    // Stage ids whose firing makes the pipeline consult the guard.
    static const std::vector<std::u16string>& structureStageIDs();
    // Opening and closing marks, in order: „“, "", “”, »«.
    static const std::array<std::pair<char16_t, char16_t>, 4>& quotePairs();

    static bool isIntact(std::u16string_view layer2Text, std::u16string_view layer3Output);

    // The text of `group` for every match, left to right.
    static std::vector<std::u16string> captures(const Regex& regex, std::size_t group,
                                                std::u16string_view text);
    static std::size_t count(char16_t character, std::u16string_view text);
    // Line feeds left after trimming white space from both ends.
    static std::size_t lineBreakCount(std::u16string_view text);
};

} // namespace wf
