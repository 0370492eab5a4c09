// The command runner on Windows (CreateProcessW, named pipes) against a small program that
// writes back the arguments it received, and the firewall query's tool path.
#include <windows.h>

#include <chrono>

#include "fwflash/firewall.h"
#include "io/command.h"
#include "support/errors.h"
#include "support/platform.h"
#include "win_test_support.h"

namespace quelvor {
namespace {

using io::Deadline;
using io::ErrorStream;
using io::runCommand;

// The echo helper is found through the path that QUELVOR_ARGS_ECHO names, then given as UTF-8.
std::string echoProgram() {
    return support::pathToUtf8(wintest::buildFile(QUELVOR_ARGS_ECHO));
}

// Each piece ends at a NUL: text after the last NUL is dropped, and empty pieces are kept, so
// "a\0\0b\0" gives {"a", "", "b"}.
std::vector<std::string> split(const std::string& nulTerminated) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = nulTerminated.find('\0', start)) != std::string::npos;
         start = end + 1)
        out.push_back(nulTerminated.substr(start, end - start));
    return out;
}

// The arguments cover empty ones, spaces, tabs, quotes, backslashes before quotes and at the end,
// shell metacharacters and UTF-8 text. Each must come back byte for byte from the echo program's
// NUL-separated output.
TEST(WinRunCommand, ArgumentsArriveExactlyAsGiven) {
    const std::vector<std::string> args = {"plain",
                                           "",
                                           "two words",
                                           "tab\there",
                                           R"(say "hi")",
                                           R"(a\b)",
                                           R"(C:\dir with space\)",
                                           R"(\")",
                                           R"(\\"x)",
                                           "a&b|c>d %PATH% ^x",
                                           "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"};
    std::vector<std::string> argv = {echoProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    io::CommandResult r = runCommand(argv, Deadline::after(30));
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(split(r.output), args);
    EXPECT_EQ(r.errors, "to stderr\r\n");  // the program's C runtime writes text mode
}

// With output capped at 1000 bytes, the 300000-byte flood comes back cut to the first 1000 while
// the exit status still arrives.
TEST(WinRunCommand, BoundsOutputAndTime) {
    io::CommandResult r =
        runCommand({echoProgram(), "--flood", "300000"}, Deadline::after(30), 1000);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, std::string(1000, 'x'));

    const auto start = std::chrono::steady_clock::now();
    // The sleeping child outlives the 1 s deadline, so TimeoutError is thrown, and the 20 s bound
    // checks that the wait really ends.
    EXPECT_THROW(runCommand({echoProgram(), "--sleep"}, Deadline::after(1)), TimeoutError);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              20.0);
}

// With ErrorStream::Inherit the child writes to this process's standard error, so nothing is
// captured in errors.
TEST(WinRunCommand, StandardErrorCanStayThisProcesss) {
    io::CommandResult r =
        runCommand({echoProgram(), "x"}, Deadline::after(30), 1 << 20, ErrorStream::Inherit);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(split(r.output), std::vector<std::string>{"x"});
}

TEST(WinRunCommand, RefusesWhatCannotRunSafely) {
    wintest::TempFolder dir("quelvor-batch");
    const auto batch = dir.path() / L"tool.cmd";
    CloseHandle(CreateFileW(batch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    // A batch file's arguments would be read by the command interpreter's rules.
    EXPECT_THROW(runCommand({support::pathToUtf8(batch), "a&b"}, Deadline::after(5)), ValueError);
    // A program name that cannot be found is an OSError.
    EXPECT_THROW(runCommand({"no-such-program-quelvor"}, Deadline::after(5)), OSError);
    // An empty argv is refused as ValueError.
    EXPECT_THROW(runCommand({}, Deadline::after(5)), ValueError);
    EXPECT_THROW(runCommand({echoProgram(), std::string("a\0b", 3)}, Deadline::after(5)),
                 ValueError);
}

// The override records each argv and returns a fixed "State ON" output, so currentFirewall runs
// two queries, private then public, and reads both as on.
TEST(WinFirewall, NetshIsRunFromTheSystemFolderByItsFullPath) {
    std::vector<std::vector<std::string>> seen;
    fwflash::setCommandRunnerOverride([&seen](const std::vector<std::string>& argv, double) {
        seen.push_back(argv);
        return fwflash::CommandOutput{0, "\r\nState                                 ON\r\n"};
    });
    support::Map result = fwflash::currentFirewall();
    fwflash::setCommandRunnerOverride(std::nullopt);
    ASSERT_EQ(seen.size(), 2u);
    const std::string netsh = support::windowsSystemDirectory() + "\\netsh.exe";
    EXPECT_TRUE(support::pathFromUtf8(netsh).is_absolute());
    EXPECT_EQ(seen[0],
              (std::vector<std::string>{netsh, "advfirewall", "show", "private", "state"}));
    EXPECT_EQ(seen[1][3], "public");
    EXPECT_EQ(result.find(support::Value("private"))->asBool(), true);
    EXPECT_EQ(result.find(support::Value("public"))->asBool(), true);
}

}  // namespace
}  // namespace quelvor
