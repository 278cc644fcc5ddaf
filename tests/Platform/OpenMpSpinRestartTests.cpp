// The start once more with libgomp's short spin: a program that links it
// runs as it was started (its file by the same name, its command line, the
// dynamic loader's too), with the spin added unless the waiting was chosen.
#include "Platform/OpenMpSpinRestart.h"

#include "support/CStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Strings = wf::test::CStrings;

// Runs `argv` with `environment` and returns its standard output.
std::string run(const std::string& file, const std::vector<std::string>& argv,
                const std::vector<std::string>& environment) {
    // Close-on-exec keeps both pipe ends out of the started program. Its standard output survives
    // because the descriptor that dup2 makes does not carry the flag.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    const Strings arguments(argv);
    const Strings variables(environment);
    pid_t pid = 0;
    // No PATH search takes place, and the file run is independent of `argv[0]`. The child gets
    // `environment` alone, so a GOMP_SPINCOUNT set for the tests themselves cannot leak into a
    // row.
    const int spawned =
        posix_spawn(&pid, file.c_str(), &actions, nullptr, arguments.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string output;
    char buffer[4096];
    // Reading reaches its end only when every write end is closed, which is why the parent closes
    // its own first. A failed spawn skips the loop and yields an empty string.
    for (ssize_t got = 0; spawned == 0 && (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe[0]);
    // Waiting comes after reading, since a child that fills the pipe would block until someone
    // drains it. Without a child `pid` is no process to wait for.
    if (spawned == 0) {
        ::waitpid(pid, nullptr, 0);
    }
    return output;
}

// An unset variable becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string probe() {
    const char* path = std::getenv("WF_SPIN_PROBE");
    return path != nullptr ? path : "";
}

// An empty value still gets its line: "eins" and "" under the key arg give "arg=eins\narg=\n", so
// a lost empty argument shows up in the comparison.
std::string lines(const std::string& key, const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) {
        text += key + "=" + value + "\n";
    }
    return text;
}

TEST(OpenMpSpinRestartTest, StartsOnceMoreAsItWasStartedWithTheShortSpin) {
    const std::string program = probe();
    ASSERT_FALSE(program.empty()) << "WF_SPIN_PROBE names the probe";
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("wf-spin-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string otherName = (folder / "anderer-name").string();
    // The kernel names a process after the path it was executed by, not after a link's target, so
    // a start through this link has to show the link's name.
    std::filesystem::create_symlink(program, otherName);
    const std::vector<std::string> arguments{"eins", "zwei drei", "", "--toggle"};
    const std::string path = "PATH=/usr/bin:/bin";

    // `name` follows `file`, not `argv[0]`, and the kernel cuts it to 15 characters:
    // ld-linux-x86-64.so.2 becomes ld-linux-x86-64. Rows that choose neither variable expect the
    // added 3000. A chosen count stays 42, and a chosen policy leaves the count unset, which the
    // probe prints as an empty value.
    const struct Row {
        const char* what;
        std::string file;
        std::vector<std::string> argv;
        std::vector<std::string> environment;
        std::string name; // /proc/self/comm
        std::string spin; // GOMP_SPINCOUNT as the program runs
        // What main receives. The dynamic loader drops its own path before it hands over, while
        // the kernel's command line below keeps it.
        std::vector<std::string> programArguments;
        std::vector<std::string> commandLine;
    } rows[] = {
        {"directly",
         program,
         {"probe", "eins", "zwei drei", "", "--toggle"},
         {path},
         "wf_spin_probe",
         "3000",
         {"probe", "eins", "zwei drei", "", "--toggle"},
         {"probe", "eins", "zwei drei", "", "--toggle"}},
        {"under another name",
         otherName,
         {otherName, "eins"},
         {path},
         "anderer-name",
         "3000",
         {otherName, "eins"},
         {otherName, "eins"}},
        {"through the dynamic loader",
         loader,
         {loader, program, "eins", "zwei drei"},
         {path},
         "ld-linux-x86-64",
         "3000",
         {program, "eins", "zwei drei"},
         {loader, program, "eins", "zwei drei"}},
        {"with the spin chosen",
         program,
         {program},
         {path, "GOMP_SPINCOUNT=42"},
         "wf_spin_probe",
         "42",
         {program},
         {program}},
        {"with the waiting policy chosen",
         program,
         {program},
         {path, "OMP_WAIT_POLICY=passive"},
         "wf_spin_probe",
         "",
         {program},
         {program}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The order is the one the probe prints in: comm, spin, each arg, each cmd.
        const std::string expected = "comm=" + row.name + "\nspin=" + row.spin + "\n" +
                                     lines("arg", row.programArguments) + lines("cmd", row.commandLine);
        EXPECT_EQ(run(row.file, row.argv, row.environment), expected);
    }
    // This removes the link itself and does not follow it, so the probe stays.
    std::filesystem::remove_all(folder);
}

TEST(OpenMpSpinRestartTest, SplitsTheCommandLineAsTheKernelWritesIt) {
    // The lengths given with the texts keep their embedded NULs, where a plain literal would end
    // at the first. One slot is needed beyond the arguments for the closing null: "a" and "b" fit
    // in three slots but are refused with two.
    const struct Row {
        const char* what;
        std::string text;
        std::size_t slots;
        std::vector<std::string> arguments; // none: not split
    } rows[] = {
        {"one", std::string("wortfunk\0", 9), 8, {"wortfunk"}},
        {"empty and spaced arguments", std::string("a\0\0b c\0", 7), 8, {"a", "", "b c"}},
        {"an empty last argument", std::string("a\0\0", 3), 8, {"a", ""}},
        {"nothing", "", 8, {}},
        {"not ended by a NUL", "abc", 8, {}},
        {"more than fit beside the null", std::string("a\0b\0", 4), 2, {}},
        {"just fitting", std::string("a\0b\0", 4), 3, {"a", "b"}},
    };
    for (const Row& row : rows) {
        // The rows are const and the slots hold `char*`, so each row is split in a copy of its
        // own, which lives until the slots have been read.
        std::string text = row.text;
        std::vector<char*> slots(row.slots, nullptr);
        const std::size_t count = wf::OpenMpSpinRestart::splitCommandLine(text, slots);
        std::vector<std::string> split;
        for (std::size_t i = 0; i < count; ++i) {
            split.emplace_back(slots[i]);
        }
        EXPECT_EQ(split, row.arguments) << row.what;
        // A count of 0 stands for refused as well as for nothing to split, and then no closing
        // null is asked for.
        if (count > 0) {
            EXPECT_EQ(slots[count], nullptr) << row.what;
        }
    }
}

TEST(OpenMpSpinRestartTest, TheWaitingIsChosenByEitherVariable) {
    // Only the whole name counts, whatever the value: GOMP_SPINCOUNTER merely begins with one of
    // the names, and XOMP_WAIT_POLICY merely ends with the other.
    const struct Row {
        std::vector<std::string> environment;
        bool chosen;
    } rows[] = {
        {{}, false},
        {{"HOME=/tmp", "GOMP_SPINCOUNT=3000"}, true},
        {{"OMP_WAIT_POLICY=active"}, true},
        {{"GOMP_SPINCOUNTER=1", "XOMP_WAIT_POLICY=passive"}, false},
    };
    for (const Row& row : rows) {
        const Strings environment(row.environment);
        EXPECT_EQ(wf::OpenMpSpinRestart::waitingChosen(environment.data()), row.chosen)
            << (row.environment.empty() ? "" : row.environment.back());
    }
    // XDG_RUNTIME is the beginning of the name before it, so a lookup that compared only the
    // beginning would return the directory instead of "x".
    const Strings environment({"XDG_RUNTIME_DIR=/run/user/1000", "XDG_RUNTIME=x", "EMPTY="});
    EXPECT_EQ(wf::OpenMpSpinRestart::variable(environment.data(), "XDG_RUNTIME_DIR"), "/run/user/1000");
    EXPECT_EQ(wf::OpenMpSpinRestart::variable(environment.data(), "XDG_RUNTIME"), "x");
    EXPECT_EQ(wf::OpenMpSpinRestart::variable(environment.data(), "EMPTY"), "");
    // A missing variable reads the same as one set to nothing, so callers cannot tell the two
    // apart by this result.
    EXPECT_EQ(wf::OpenMpSpinRestart::variable(environment.data(), "MISSING"), "");
}

} // namespace
