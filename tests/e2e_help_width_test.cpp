// --help of every program and command, end to end: at most 80 columns when
// standard output is no terminal (the manual pages are made from it), the
// terminal's width on a terminal, and the same words in the same order
// however it is wrapped.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

// Columns of a line of UTF-8.
size_t Columns(const std::string& line)
{
    size_t columns = 0;
    for (const char c : line) {
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return columns;
}

// The lines of `text` wider than `width`, for the failure message.
std::string WideLines(const std::string& text, size_t width)
{
    std::istringstream lines(text);
    std::string wide;
    for (std::string line; std::getline(lines, line);) {
        if (Columns(line) > width) {
            wide += std::to_string(Columns(line)) + ": " + line + "\n";
        }
    }
    return wide;
}

std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Runs `name args` with standard output on a terminal `columns` wide (no
// output processing: its bytes as written); what it wrote there.
std::string RunOnTerminal(const std::string& name, const std::vector<std::string>& args,
                          unsigned short columns)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = columns;
    EXPECT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
    termios mode{};
    EXPECT_EQ(tcgetattr(terminal, &mode), 0);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    EXPECT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
    const std::string path = e2e::ProgramPath(name);
    e2e::ExecArgs argv(name, args);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(terminal, 1);
        dup2(null_fd, 2);
        closefrom(3);
        execv(path.c_str(), argv.argv());
        _exit(127);
    }
    close(terminal);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;  // EIO: the program's end of the terminal is closed
        }
    }
    close(master);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " ended with " << status;
    return out;
}

// The commands a program's help lists, as the manual pages find them.
std::vector<std::string> Commands(const std::string& help)
{
    std::istringstream lines(help);
    std::vector<std::string> commands;
    bool listed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "Subcommands:") {
            listed = true;
        } else if (line.empty()) {
            listed = false;
        } else if (listed && line.rfind("  ", 0) == 0 && line[2] != ' ') {
            commands.push_back(line.substr(2, line.find_first_of(", ", 2) - 2));
        }
    }
    return commands;
}

struct HelpCall {
    std::string program;
    std::vector<std::string> args;
};

// Every help there is, but that of the three per-layer programs, whose
// texts are fixed (E2eTerminal pins them).
std::vector<HelpCall> EveryHelp()
{
    std::vector<HelpCall> calls;
    for (const char* program : {"sinobatch", "sinorecon", "sinoview", "makescan"}) {
        calls.push_back({program, {"--help"}});
        const e2e::RunResult top = e2e::Run(".", program, {"--help"});
        for (const std::string& command : Commands(top.out)) {
            calls.push_back({program, {command, "--help"}});
        }
    }
    return calls;
}

std::string Label(const HelpCall& call)
{
    std::string label = call.program;
    for (const std::string& a : call.args) {
        label += " " + a;
    }
    return label;
}

TEST(E2eHelpWidth, EveryHelpFitsEightyColumnsInAPipeAndKeepsItsWords)
{
    const std::vector<HelpCall> calls = EveryHelp();
    // The commands the programs have, at least.
    ASSERT_GE(calls.size(), 4u + 1 + 1 + 5);
    int wrapped = 0;  // helps with a line over 80 columns unwrapped
    for (const HelpCall& call : calls) {
        SCOPED_TRACE(Label(call));
        const e2e::RunResult piped = e2e::Run(".", call.program, call.args);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(WideLines(piped.out, 80), "");
        // A terminal wide enough keeps CLI11's lines whole: the unwrapped text.
        const std::string whole = RunOnTerminal(call.program, call.args, 1000);
        EXPECT_EQ(Words(piped.out), Words(whole));
        if (call.program == "makescan") {
            continue;  // a text of its own, not CLI11's: the same on a terminal
        }
        wrapped += WideLines(whole, 80).empty() ? 0 : 1;
        const std::string narrow = RunOnTerminal(call.program, call.args, 64);
        EXPECT_EQ(WideLines(narrow, 64), "");
        EXPECT_EQ(Words(narrow), Words(whole));
    }
    EXPECT_GE(wrapped, 4) << "the helps have lines to wrap, or this test shows nothing";
}

}  // namespace
