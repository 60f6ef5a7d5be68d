/*
 * Checks how arguments are quoted for Windows, how detached programs are started and how the end
 * of a process is noticed. Quoting is tested as plain text, so those rows run on every platform.
 * The start tests put a record path in KESTRIN_ARGV_RECORD, spawn the recorder and wait for the
 * file it writes, so the variable must be set before each spawn. The POSIX-only tests also start
 * shells directly, to see that exit statuses stay with whoever started the child.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "argv_record.h"
#include "named_rows.h"
#include "platform/paths.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

// Handed to posix_spawn below so that the shells get this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;
#endif

namespace kestrin::platform {
namespace {

struct QuotingCase {
    const char* name;
    std::string argument;
    std::string quoted;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// QuotingCase. Failures then show the row's name instead of a dump of the struct.
void PrintTo(const QuotingCase& row, std::ostream* out) {
    *out << row.name;
}

// Backslashes matter only in front of a quote. Before an inner quote, n of them become 2n + 1: one
// becomes three in the row with one backslash, two become five in the last row. Before the closing
// quote n become 2n, so the path ending in one backslash ends in two; otherwise the closing quote
// would be read as a literal character.
const std::vector<QuotingCase> QUOTING_CASES = {
    {"plain word", "plain", "plain"},
    {"empty argument", "", R"("")"},
    {"space", "two words", R"("two words")"},
    {"tab", "tab\there", "\"tab\there\""},
    {"inner quotes", R"(say "hi")", R"("say \"hi\"")"},
    // No quoting needed: backslashes stay literal.
    {"trailing backslash, no quoting", R"(C:\dir\)", R"(C:\dir\)"},
    {"trailing backslash inside quotes", R"(C:\my dir\)", R"("C:\my dir\\")"},
    {"backslashes not before a quote", R"(a\\b c)", R"("a\\b c")"},
    {"backslash before a quote", R"(back\"quote)", R"("back\\\"quote")"},
    {"two backslashes before a quote", R"(\\"x)", R"("\\\\\"x")"},
};

class WindowsCommandLine : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(WindowsCommandLine, QuotesSoTheRuntimeGivesBackEachArgument) {
    const std::vector<std::string> one{GetParam().argument};
    // The program path is expected in quotes even though this one has no space.
    EXPECT_EQ(windows_command_line("C:\\game\\game.exe", one),
              "\"C:\\game\\game.exe\" " + GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowsCommandLine, ::testing::ValuesIn(QUOTING_CASES),
                         testing::RowName{});

TEST(SpawnDetached, ProgramReceivesEveryArgumentByteForByte) {
    testing::TempDir dir;
    testing::ScopedEnv env;
    const auto record_file = dir / "record";
    env.set("KESTRIN_ARGV_RECORD", path_display(record_file));
    // On Windows these travel as one command line and are split again by the started program's
    // runtime. The empty argument, the lone quote and the trailing backslashes would vanish or
    // merge with a neighbour if the quoting were wrong.
    const std::vector<std::string> arguments = {
        "",
        " ",
        "with space",
        R"(quote"inside)",
        R"(trailing\)",
        R"(trailing two\\)",
        R"(")",
        R"(\")",
        "tab\tand\nnewline",
        "ñandú — ü",
        R"(--x=a b "c" d\)",
    };

    ASSERT_TRUE(spawn_detached(testing::argv_recorder_path(), arguments));
    const auto record = testing::wait_for_argv_record(record_file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, arguments);
    EXPECT_EQ(std::filesystem::path(record->cwd), std::filesystem::current_path());
}

// A record that is there but cannot be read yet (as under Wine, a moment
// after the rename) is read again until it can be, not given up on.
TEST(ArgvRecordReader, WaitsUntilTheRecordCanBeRead) {
    testing::TempDir dir;
    const auto record_file = dir / "record";
    std::filesystem::create_directory(record_file);  // there, but no text to read
    // The reader retries every 20 ms, so it fails several times during these 300 ms. The folder
    // has to go before the rename, because a file cannot be renamed over a directory.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::filesystem::remove(record_file);
        // Each number is the byte length of what follows the colon: 1 for "/", 2 for "ok". The cwd
        // item is required, since the parser refuses a record without one.
        testing::write_text(dir / "record.partial", "cwd 1:/\narg 2:ok\n");
        std::filesystem::rename(dir / "record.partial", record_file);
    });
    const auto record = testing::wait_for_argv_record(record_file);
    // Joined before any ASSERT_: a return with the thread still joinable would end the whole test
    // program through std::terminate.
    writer.join();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, std::vector<std::string>{"ok"});
}

TEST(SpawnDetached, FailuresCarryTheSystemsDescription) {
    testing::TempDir dir;
    const auto missing = spawn_detached(dir / "missing-program", {});
    ASSERT_FALSE(missing);
#ifndef _WIN32
    // A program that cannot be started must be reported by the call itself, with the system's
    // error, not show up later as a child that ended early.
    EXPECT_EQ(missing.error(), system_error_text(std::error_code(ENOENT, std::generic_category())));

    testing::write_text(dir / "not-executable", "#!/bin/sh\n");
    const auto denied = spawn_detached(dir / "not-executable", {});
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), system_error_text(std::error_code(EACCES, std::generic_category())));
#endif
#ifdef _WIN32
    EXPECT_EQ(missing.error(),
              system_error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())));

    testing::write_text(dir / "not-a-program.exe", "plain text\n");
    const auto bad = spawn_detached(dir / "not-a-program.exe", {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              system_error_text(std::error_code(ERROR_BAD_EXE_FORMAT, std::system_category())));
#endif
    // The explicit length 3 keeps the NUL and the b; built from the literal alone the string would
    // be just "a". A NUL ends an argument when it is passed to a program, so the call has to
    // refuse it rather than deliver a shortened one.
    const std::vector<std::string> with_nul = {std::string("a\0b", 3)};
    EXPECT_FALSE(spawn_detached(testing::argv_recorder_path(), with_nul));
}

#ifdef _WIN32
// CREATE_NO_WINDOW gives a console program a console of its own that shows no
// window; without it the program shares the starter's console, or gets none.
TEST(SpawnDetached, WindowsCreationFlagsReachTheProgram) {
    testing::TempDir dir;
    testing::ScopedEnv env;
    std::vector<std::string> consoles;
    for (const std::uint32_t flags : {std::uint32_t{0}, WINDOWS_CREATE_NO_WINDOW}) {
        // The flags are part of the name, so the second wait cannot pick up the first program's
        // record.
        const auto record_file = dir / ("record" + std::to_string(flags));
        env.set("KESTRIN_ARGV_RECORD", path_display(record_file));
        ASSERT_TRUE(spawn_detached(testing::argv_recorder_path(), {}, {flags}));
        const auto record = testing::wait_for_argv_record(record_file);
        ASSERT_TRUE(record);
        consoles.push_back(record->console);
    }
    // Only the difference is checked, because without the flag the result depends on how the test
    // program itself was started.
    EXPECT_NE(consoles[0], "own, no window");
    EXPECT_EQ(consoles[1], "own, no window");
}
#endif

TEST(WaitForProcessExit, TellsARunningProcessFromAnEndedOne) {
    // This process is plainly still running, so the wait must give up after its 10 ms and say so.
    // Id 0 on the next line counts as already ended.
    EXPECT_FALSE(wait_for_process_exit(current_process_id(), std::chrono::milliseconds(10)));
    EXPECT_TRUE(wait_for_process_exit(0, std::chrono::milliseconds(10)));
}

#ifndef _WIN32

// Our child processes, running or ended but not yet collected.
std::vector<pid_t> child_processes() {
    std::vector<pid_t> children;
    const std::string self = std::to_string(getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Skips entries that are not processes and processes that vanished since the folder was
        // listed.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const auto close = line.rfind(')');
        // The parent id starts four characters after the parenthesis: in "42 (sh) Z 17 ..." it
        // closes at index 6 and the 17 starts at index 10.
        if (close == std::string::npos || close + 4 > line.size()) continue;
        const auto ppid_end = line.find(' ', close + 4);
        if (line.substr(close + 4, ppid_end - (close + 4)) == self) {
            children.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
        }
    }
    return children;
}

TEST(SpawnDetached, LeavesNoZombieAndTakesNoOtherChildsStatus) {
    testing::TempDir dir;
    testing::ScopedEnv env;

    // A child of our own, started before, must still be ours to wait for.
    pid_t own = 0;
    char* own_argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                        const_cast<char*>("exit 7"), nullptr};
    ASSERT_EQ(posix_spawn(&own, "/bin/sh", nullptr, nullptr, own_argv, environ), 0);

    // Waiting for each record makes sure the program really ran, which gives a collector that
    // waits for any child the chance to take the shell's status too.
    for (int i = 0; i < 3; ++i) {
        const auto record_file = dir / ("record" + std::to_string(i));
        env.set("KESTRIN_ARGV_RECORD", record_file.string());
        ASSERT_TRUE(spawn_detached(testing::argv_recorder_path(), {}));
        ASSERT_TRUE(testing::wait_for_argv_record(record_file));
    }

    int status = 0;
    // If something else had collected this child, waitpid would return -1 here instead of its id.
    // This also removes the shell from the list of children counted below.
    ASSERT_EQ(waitpid(own, &status, 0), own);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);

    // The started programs end on their own and are collected in the background;
    // without that they would stay behind as zombies until the test ends.
    std::vector<pid_t> children = child_processes();
    // At most 1500 rounds of 20 ms, about 30 seconds; normally the list empties much sooner.
    for (int attempt = 0; attempt < 1500 && !children.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        children = child_processes();
    }
    EXPECT_TRUE(children.empty());
}

TEST(WaitForProcessExit, ReturnsOnceAnUnrelatedWaitersChildEnds) {
    pid_t child = 0;
    char* child_argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                          const_cast<char*>("exit 0"), nullptr};
    ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, child_argv, environ), 0);
    // Ended but not yet collected: a zombie still counts as ended.
    EXPECT_TRUE(wait_for_process_exit(static_cast<std::uint64_t>(child), std::chrono::seconds(60)));
    // The wait above must only observe the end: the status is still there to collect.
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
}

#endif

}  // namespace
}  // namespace kestrin::platform
