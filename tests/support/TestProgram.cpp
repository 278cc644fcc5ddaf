/*
 * Runs one member out of a test executable that holds the tests of several. Members are kept in a
 * map by name, main picks one from the start name or the environment, and that member's tests are
 * found by comparing the file gtest recorded for each test with the member's source list. The
 * resulting names become gtest's filter before the member's own main or RUN_ALL_TESTS takes over.
 * Members have to be registered before main looks one up, and gtest has to be initialised before
 * its tests are listed.
 */
#include "support/TestProgram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace wf::test {
namespace {

// The map is built on the first call, so a registration made during static initialisation finds it
// ready whatever the order of the source files. The transparent comparator allows lookups by
// string_view without building a string.
std::map<std::string, TestProgramMember, std::less<>>& members() {
    static std::map<std::string, TestProgramMember, std::less<>> all;
    return all;
}

// gtest's wildcards: '*' any run of characters, '?' one character.
bool wildcardMatches(std::string_view pattern, std::string_view text) {
    // On a mismatch the search returns to the latest '*' and lets it take one character more. For
    // "A*c" and "Abcc" the star first takes nothing, then "b", then "bc", after which both ends
    // are reached together.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty rest, so "A*" selects "A".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool anyPatternMatches(std::string_view patterns, std::string_view name) {
    while (true) {
        const std::size_t colon = patterns.find(':');
        // Without a colon, substr(0, npos) is the whole rest, which makes the last pattern need no
        // special case.
        if (wildcardMatches(patterns.substr(0, colon), name)) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        patterns.remove_prefix(colon + 1);
    }
}

// `file` is the path the compiler was given: absolute, or relative to the
// build folder when the compiler cache rewrote it.
bool definedIn(std::string_view file, const std::vector<std::string>& sources) {
    for (const std::string& source : sources) {
        if (file == source) {
            return true;
        }
        // The suffix has to begin at a folder boundary: "tests/A.cpp" fits "/src/tests/A.cpp" but
        // not "/src/mytests/A.cpp". The size test keeps the index of the slash in range.
        if (file.size() > source.size() && file.ends_with(source) &&
            file[file.size() - source.size() - 1] == '/') {
            return true;
        }
    }
    return false;
}

} // namespace

// The key is copied before the member is moved into the map. For a duplicate name the first member
// stays and the result is false.
bool registerTestProgramMember(TestProgramMember member) {
    std::string name = member.name;
    return members().emplace(std::move(name), std::move(member)).second;
}

// The pointer stays valid when more members are registered, since a std::map does not move its
// elements.
const TestProgramMember* findTestProgramMember(std::string_view name) {
    const auto found = members().find(name);
    return found != members().end() ? &found->second : nullptr;
}

std::vector<std::string> testProgramMemberNames() {
    std::vector<std::string> names;
    for (const auto& [name, member] : members()) {
        names.push_back(name);
    }
    return names;
}

const TestProgramMember* testProgramMemberFor(const char* argv0) {
    std::string_view invoked = argv0 != nullptr ? argv0 : "";
    if (const auto slash = invoked.rfind('/'); slash != std::string_view::npos) {
        invoked.remove_prefix(slash + 1);
    }
    if (const TestProgramMember* member = findTestProgramMember(invoked)) {
        return member;
    }
    // Once the variable is set it decides: a name that fits no member gives null, even if the
    // program has only one member.
    if (const char* chosen = std::getenv("WF_TEST_PROGRAM"); chosen != nullptr) {
        return findTestProgramMember(chosen);
    }
    return members().size() == 1 ? &members().begin()->second : nullptr;
}

MemberSelection selectMemberTests(const TestProgramMember& member, const std::string& userFilter) {
    MemberSelection selection;
    const auto append = [&selection](const std::string& pattern) {
        selection.filter += selection.filter.empty() ? "" : ":";
        selection.filter += pattern;
    };
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        std::vector<std::string> names;
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            std::string name = std::string(suite.name()) + "." + info.name();
            if (definedIn(info.file(), member.sources) && gtestFilterMatches(userFilter, name)) {
                names.push_back(std::move(name));
            }
        }
        selection.count += static_cast<int>(names.size());
        // A suite is shortened to "Suite.*" only if each of its tests passed both checks. With two
        // of three selected, or a suite spread over files of several members, the tests are listed
        // one by one.
        if (!names.empty() && static_cast<int>(names.size()) == suite.total_test_count()) {
            append(std::string(suite.name()) + ".*");
        } else {
            for (const std::string& name : names) {
                append(name);
            }
        }
    }
    return selection;
}

bool gtestFilterMatches(std::string_view filter, std::string_view testName) {
    const std::size_t dash = filter.find('-');
    std::string_view positive = filter.substr(0, dash);
    // A filter with only negative patterns, such as "-A.slow", starts from all tests.
    if (positive.empty()) {
        positive = "*";
    }
    if (!anyPatternMatches(positive, testName)) {
        return false;
    }
    return dash == std::string_view::npos || !anyPatternMatches(filter.substr(dash + 1), testName);
}

} // namespace wf::test

int main(int argc, char** argv) {
    const wf::test::TestProgramMember* member = wf::test::testProgramMemberFor(argv[0]);
    if (member == nullptr) {
        std::fprintf(stderr, "Start this program through the link bin/<test> of one of its tests, or set "
                             "WF_TEST_PROGRAM=<test>. Its tests:\n");
        for (const std::string& name : wf::test::testProgramMemberNames()) {
            std::fprintf(stderr, "  %s\n", name.c_str());
        }
        return 2;
    }
    // Copies of this program that a test starts run as the same member.
    ::setenv("WF_TEST_PROGRAM", member->name.c_str(), 1);

    // Parameterised tests exist only once gtest is initialised; a member's own
    // main() initialises it again, which gtest then ignores.
    ::testing::InitGoogleTest(&argc, argv);
    // Read after InitGoogleTest, which has by then taken --gtest_filter from the command line.
    const wf::test::MemberSelection selection = wf::test::selectMemberTests(*member, GTEST_FLAG_GET(filter));
    if (selection.count > 0) {
        // An empty selection must not be set as the filter: gtestFilterMatches shows that an empty
        // positive part selects everything.
        GTEST_FLAG_SET(filter, selection.filter);
    } else if (wf::test::selectMemberTests(*member, "*").count == 0) {
        std::fprintf(stderr, "%s: its source files define no test\n", member->name.c_str());
        return 1;
    } else {
        GTEST_FLAG_SET(filter, "-*"); // the filter selects none of its tests
    }
    return member->main != nullptr ? member->main(argc, argv) : RUN_ALL_TESTS();
}
