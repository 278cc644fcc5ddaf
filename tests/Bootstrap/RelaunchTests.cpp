/*
 * Checks the restart of the application: the mark in the environment that tells a relaunched
 * process from a first start, and the spawning that hands this environment on. relaunchEnvironment
 * sets the mark to 1, and isRelaunch accepts only that value.
 */
#include "Bootstrap/LegacyBoot.h"
#include "Bootstrap/Relaunch.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <optional>
#include <sys/wait.h>

namespace wf {
namespace {

// Sets or removes a variable for one scope and then puts back what was there. The name is kept as
// a pointer, so it must outlive the object; string literals do.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value)
        : name_(name)
        , old_(qgetenv(name))
        , had_(qEnvironmentVariableIsSet(name)) {
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    const char* name_;
    QByteArray old_;
    // qgetenv gives an empty array both for an unset and for an empty variable; this flag keeps
    // the two apart when restoring.
    bool had_;
};

TEST(RelaunchTest, OnlyTheExactValueOneMarksARelaunch) {
    const std::vector<std::pair<std::optional<QByteArray>, bool>> cases{
        {QByteArray("1"), true},   {QByteArray("true"), false}, {QByteArray("01"), false},
        {QByteArray("1 "), false}, {QByteArray(""), false},     {std::nullopt, false},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value ? value->toStdString() : "<unset>");
        ScopedEnv env("WORTFUNK_RELAUNCH", value);
        EXPECT_EQ(LegacyBoot::isRelaunch(), expected);
    }
}

TEST(RelaunchTest, EnvironmentGetsTheFlagExactlyOnce) {
    const auto env = Relaunch::relaunchEnvironment(
        {QStringLiteral("HOME=/home/a"), QStringLiteral("WORTFUNK_RELAUNCH=0"),
         QStringLiteral("WORTFUNK_RELAUNCH_COUNT=3"), QStringLiteral("WORTFUNK_RELAUNCH=")});
    // Both old entries of the exact name are dropped and a single one is appended, while
    // WORTFUNK_RELAUNCH_COUNT stays, as it only shares the beginning.
    EXPECT_EQ(env, (QStringList{QStringLiteral("HOME=/home/a"), QStringLiteral("WORTFUNK_RELAUNCH_COUNT=3"),
                                QStringLiteral("WORTFUNK_RELAUNCH=1")}));
    EXPECT_EQ(Relaunch::relaunchEnvironment({}), QStringList{QStringLiteral("WORTFUNK_RELAUNCH=1")});
}

TEST(RelaunchTest, SpawnPassesArgumentsAndEnvironmentWithoutAShell) {
    // A shell would expand the argument; an argument vector hands it over as is.
    const auto pid =
        Relaunch::spawn(QStringLiteral("/bin/sh"),
                        {QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("[ \"$1\" = '$(false)' ] && [ \"$WORTFUNK_RELAUNCH\" = 1 ]"),
                         QStringLiteral("sh"), QStringLiteral("$(false)")},
                        Relaunch::relaunchEnvironment({}));
    ASSERT_TRUE(pid) << pid.error().toStdString();
    int status = 0;
    // waitpid works only for a direct child, so spawn must return the id of a process started by
    // this one.
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status));
    // Zero means both tests in the script held: $1 arrived as the literal text $(false), and the
    // mark was set.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RelaunchTest, SpawnReportsAMissingExecutable) {
    // A failed start must come back as an error, not as the id of a child that ends at once.
    const auto pid = Relaunch::spawn(QStringLiteral("/nonexistent/wortfunk"), {}, {});
    EXPECT_FALSE(pid);
}

TEST(RelaunchTest, OwnExecutableIsThisTestBinary) {
    EXPECT_EQ(Relaunch::ownExecutable(), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
}

} // namespace
} // namespace wf
