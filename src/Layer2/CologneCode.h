#pragma once

#include <string>
#include <string_view>

namespace wf {

// The Cologne phonetic code (Kölner Phonetik) of one German word: a string of
// digits, empty for a word without letters. Pure; any thread. Used by the
// lexicon relevance filter, the alias miner and the e-mail recovery.
struct CologneCode {
    static std::u16string of(std::u16string_view word);
};

} // namespace wf
