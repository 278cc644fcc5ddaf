#pragma once

#include "Layer2/PostProcessStep.h"
#include "Text/UnicodeText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Tables are written in UTF-8; the rules work on UTF-16.
inline std::u16string u16(const std::string& utf8) {
    return wf::UnicodeText::fromUtf8(utf8);
}
inline std::string u8(std::u16string_view text) {
    return wf::UnicodeText::toUtf8(text);
}

struct Case {
    const char* input;
    const char* expected;
};
inline std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << '"' << c.input << '"';
}

// Every (input, expected) row through one step.
inline void expectStepTable(const wf::PostProcessStep& step, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(u8(step.apply(u16(c.input))), c.expected) << "input: " << c.input;
    }
}
