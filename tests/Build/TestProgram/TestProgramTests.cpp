/*
 * Checks how a test program made of several members decides which tests to run. A member is found
 * by its name, by the file name the program was started under, or by WF_TEST_PROGRAM; the member
 * and a filter then give the narrowed gtest filter and the number of tests it selects. The tests
 * look at the very suite they run in, so renaming the suite or a test changes the expected
 * strings. The environment is shared by the whole process, which is why changes to it are scoped.
 */
#include "support/TestProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace wf::test {
namespace {

const TestProgramMember& member(std::string_view name) {
    const TestProgramMember* found = findTestProgramMember(name);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. An
    // unknown name fails the test but still yields a valid reference to the empty static member.
    EXPECT_NE(found, nullptr) << name;
    static const TestProgramMember none;
    return found != nullptr ? *found : none;
}

// Sets WF_TEST_PROGRAM (or removes it) for the lifetime of the object.
class ScopedChoice {
public:
    explicit ScopedChoice(const char* value) {
        // The old value is copied into a string, since the pointer from getenv may not survive the
        // setenv below. An unset variable leaves old_ empty, and the destructor then unsets it
        // again.
        if (const char* old = std::getenv("WF_TEST_PROGRAM")) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv("WF_TEST_PROGRAM", value, 1);
        } else {
            ::unsetenv("WF_TEST_PROGRAM");
        }
    }
    ~ScopedChoice() {
        if (old_) {
            ::setenv("WF_TEST_PROGRAM", old_->c_str(), 1);
        } else {
            ::unsetenv("WF_TEST_PROGRAM");
        }
    }

private:
    std::optional<std::string> old_;
};

TEST(TestProgramTest, SelectsOnlyTheTestsOfTheMembersOwnSources) {
    EXPECT_EQ(selectMemberTests(member("build_test_program_own_main_tests"), "*").filter, "OwnMainTest.*");
    const MemberSelection own = selectMemberTests(member("build_test_program_tests"), "*");
    EXPECT_EQ(own.filter, "TestProgramTest.*");
    // The expected count comes from the running suite itself, so adding a test here needs no new
    // number.
    EXPECT_EQ(own.count, ::testing::UnitTest::GetInstance()->current_test_suite()->total_test_count());
}

TEST(TestProgramTest, NarrowsTheSelectionByTheFilterGiven) {
    const TestProgramMember& self = member("build_test_program_tests");
    EXPECT_EQ(selectMemberTests(self, "*Narrows*").filter,
              "TestProgramTest.NarrowsTheSelectionByTheFilterGiven");
    // The filter names a suite of the other member, so the two selections have nothing in common.
    EXPECT_EQ(selectMemberTests(self, "OwnMainTest.*").count, 0);
    const MemberSelection rest = selectMemberTests(self, "-*Narrows*");
    EXPECT_EQ(rest.filter.find("Narrows"), std::string::npos);
    EXPECT_GT(rest.count, 0);
}

TEST(TestProgramTest, RunsAsTheMemberItWasStartedAs) {
    EXPECT_EQ(testProgramMemberFor("/build/bin/build_test_program_own_main_tests"),
              findTestProgramMember("build_test_program_own_main_tests"));
    {
        const ScopedChoice chosen("build_test_program_own_main_tests");
        // This file name is no member's name, so the variable decides. In the next check the file
        // name is a member's, and it wins over the variable.
        EXPECT_EQ(testProgramMemberFor("/build/bin/wf_tests_build_testprogram"),
                  findTestProgramMember("build_test_program_own_main_tests"));
        EXPECT_EQ(testProgramMemberFor("build_test_program_tests"),
                  findTestProgramMember("build_test_program_tests"));
    }
    {
        // An unknown name in the variable gives null instead of falling back to some member.
        const ScopedChoice chosen("no_such_test");
        EXPECT_EQ(testProgramMemberFor("wf_tests_build_testprogram"), nullptr);
    }
    const ScopedChoice unset(nullptr);
    EXPECT_EQ(testProgramMemberFor("wf_tests_build_testprogram"), nullptr) << "two members: no guess";
}

TEST(TestProgramTest, MatchesFiltersAsGtestDoes) {
    struct Case {
        const char* filter;
        const char* test;
        bool selected;
    };
    // Patterns are separated by colons, and those after the dash exclude. With
    // "Suite.*-Suite.Slow*:Suite.Big", Suite.SlowOne and Suite.Big both match the first part but
    // are excluded, leaving Suite.Fast. With nothing before the dash, all tests but the excluded
    // ones are selected.
    const Case cases[] = {
        {"*", "Suite.Test", true},
        {"", "Suite.Test", true},
        {"Suite.*", "Suite.Test", true},
        {"Suite.*", "SuiteTwo.Test", false},
        {"Suite.T?st", "Suite.Test", true},
        {"Suite.T?st", "Suite.Tst", false},
        {"*.Test", "Suite.Tests", false},
        {"Other.*:Suite.*", "Suite.Test", true},
        {"-Suite.Test", "Suite.Test", false},
        {"-Suite.Test", "Suite.Other", true},
        {"Suite.*-Suite.Slow*:Suite.Big", "Suite.SlowOne", false},
        {"Suite.*-Suite.Slow*:Suite.Big", "Suite.Big", false},
        {"Suite.*-Suite.Slow*:Suite.Big", "Suite.Fast", true},
        {"Prefix/Suite.*", "Prefix/Suite.Test/0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gtestFilterMatches(c.filter, c.test), c.selected) << c.filter << " on " << c.test;
    }
}

} // namespace
} // namespace wf::test
