#pragma once

#include <string>
#include <string_view>
#include <vector>

// The tests of one folder are linked into one executable; each test registered
// with wf_add_test is a member of it. A member is chosen by the name the
// program is started under (bin/<member> links to the program), else by
// WF_TEST_PROGRAM; only the tests defined in the member's own source files
// run, under the member's own main() when it has one.
namespace wf::test {

using MemberMain = int (*)(int, char**);

struct TestProgramMember {
    std::string name;
    // Source files relative to the source tree ("tests/Layer3/DeadlineTests.cpp").
    std::vector<std::string> sources;
    MemberMain main = nullptr;
};

// Called from the registration file wf_add_test writes for every member.
bool registerTestProgramMember(TestProgramMember member);

const TestProgramMember* findTestProgramMember(std::string_view name);
std::vector<std::string> testProgramMemberNames();

// The member a program started as `argv0` runs: the one named like the file it
// was started under, else the one WF_TEST_PROGRAM names, else the only one.
const TestProgramMember* testProgramMemberFor(const char* argv0);

struct MemberSelection {
    std::string filter; // a gtest filter: "Suite.*" for whole suites, else "Suite.Test" entries
    int count = 0;      // tests selected
};

// The registered tests defined in the member's sources that `userFilter` (a
// gtest filter) selects.
MemberSelection selectMemberTests(const TestProgramMember& member, const std::string& userFilter);

// Whether gtest's filter `filter` ("A.*:B.c-A.slow") selects `testName`
// ("Suite.Test"), with gtest's rules: ':'-separated patterns, '*' and '?',
// negative patterns after the first '-'.
bool gtestFilterMatches(std::string_view filter, std::string_view testName);

} // namespace wf::test
