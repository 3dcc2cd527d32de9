// What a user at a terminal meets, end to end: -h and --help, arguments that
// hold no number, and a full disk, which must never leave a truncated
// sinogram or summary under its final name nor cost the earlier files.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/held_log.h"
#include "core/sinotools_version.h"

namespace {

using e2e::Format;
using e2e::kAllPrograms;
using e2e::NameOf;
using e2e::Prog;
using scanwriter::LogLine;

// Width 1000, one row: I0 images 1 and 12 bracket shots 2 to 11; images 13
// and 14 serve the centre estimate. The sinogram is 10 rows of 8000 bytes.
constexpr int kWidth = 1000;
constexpr size_t kSinogramBytes = 10 * kWidth * 8;

void WriteScan(const e2e::ScanDir& dir)
{
    std::vector<LogLine> log;
    for (int n = 1; n <= 12; ++n) {
        log.push_back({n, static_cast<double>(n), 0.5, n == 1 || n == 12 ? 0 : 1});
    }
    dir.WriteLog(log);
    dir.WriteImage("dark.img", scanwriter::UniformImage(kWidth, 1, 100));
    for (int n = 1; n <= 14; ++n) {
        const bool i0 = n == 1 || n >= 12;
        dir.WriteImage(scanwriter::ImageName("q", n, false),
                       scanwriter::UniformImage(kWidth, 1, i0 ? 1100 : 600 + n));
    }
}

using e2e::Contents;

std::string Usage(Prog p)
{
    if (p == Prog::kStream) {
        return "parameter was wrong!!!\nusage : sinostream layer blackarea\n";
    }
    return Format("parameter was wrong!!!\nusage : %s layer (head) (dark)\n"
                  "default head=q, dark=dark.img\n",
                  NameOf(p));
}

std::string Help(Prog p)
{
    const std::string readme = Format(
        "README.md of sinotools describes the scan directory, the outputs and what to do when "
        "something goes wrong; see also man %s.\n",
        NameOf(p));
    switch (p) {
    case Prog::kStream:
        return "usage : sinostream layer blackarea\n"
               "Writes the sinogram of detector row `layer` (s0012.sin for 12) of the scan in the "
               "current directory row by row as it goes, the first `blackarea` rows as zeros, and "
               "the summary sino.tmp with half the row width as the centre.\n" +
               readme;
    case Prog::kBlock:
        return "usage : sinoblock layer (head) (dark)\ndefault head=q, dark=dark.img\n"
               "Builds the sinogram of detector row `layer` (s0012.sin for 12) of the scan in the "
               "current directory in memory, with every image held open, and writes the summary "
               "sino.tmp with an estimate of the rotation centre.\n" +
               readme;
    case Prog::kLarge:
        return "usage : sinolarge layer (head) (dark)\ndefault head=q, dark=dark.img\n"
               "Builds the sinogram of detector row `layer` (s0012.sin for 12) of a scan of up to "
               "30010 images in the current directory in memory, keeping the baseline of the "
               "rows, and writes the summary sino.tmp with an estimate of the rotation centre.\n" +
               readme;
    }
    return "";
}

// ---- arguments ----------------------------------------------------------------

// What a program's version line reads: its name and the version of the build.
std::string VersionLine(const std::string& program)
{
    return program + " " + SINOTOOLS_VERSION + "\n";
}

// A complete scan with an earlier run's files for layer 0, which a digit-less
// argument would have overwritten: nothing may change.
TEST(E2eTerminal, HelpVersionAndDigitLessArgumentsLeaveTheDirectoryUntouched)
{
    enum class Answer { kHelp, kVersion, kUsage };
    struct Case {
        const char* label;
        std::vector<std::string> (*args)(Prog p);
        Answer answer;
    };
    const Case cases[] = {
        {"--help", [](Prog) { return std::vector<std::string>{"--help"}; }, Answer::kHelp},
        {"-h", [](Prog) { return std::vector<std::string>{"-h"}; }, Answer::kHelp},
        {"--version", [](Prog) { return std::vector<std::string>{"--version"}; }, Answer::kVersion},
        {"abc", [](Prog p) { return e2e::LayerArgs(p, "abc"); }, Answer::kUsage},
        {"empty", [](Prog p) { return e2e::LayerArgs(p, ""); }, Answer::kUsage},
        {"sign and space", [](Prog p) { return e2e::LayerArgs(p, " +"); }, Answer::kUsage},
        {"--help before more",
         [](Prog p) { return std::vector<std::string>{"--help", p == Prog::kStream ? "0" : "q"}; },
         Answer::kUsage},
        {"--version before more",
         [](Prog p) { return std::vector<std::string>{"--version", p == Prog::kStream ? "0" : "q"}; },
         Answer::kUsage},
        {"-V", [](Prog) { return std::vector<std::string>{"-V"}; }, Answer::kUsage},
        {"blackarea abc",
         [](Prog p) {
             return p == Prog::kStream ? std::vector<std::string>{"0", "abc"}
                                       : std::vector<std::string>{"-h", "q"};
         },
         Answer::kUsage},
    };
    for (Prog p : kAllPrograms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(NameOf(p)) + " " + c.label);
            e2e::ScanDir dir;
            WriteScan(dir);
            dir.WriteText("sino.tmp", "earlier summary\n");
            dir.WriteBytes("s0000.sin", e2e::DoubleBytes({1.5, -2.0}));
            const auto before = Contents(dir);
            const e2e::RunResult r = dir.Run(NameOf(p), c.args(p));
            EXPECT_FALSE(r.signalled);
            EXPECT_EQ(r.status, c.answer == Answer::kUsage ? 1 : 0);
            const std::string out = c.answer == Answer::kHelp      ? Help(p)
                                    : c.answer == Answer::kVersion ? VersionLine(NameOf(p))
                                                                   : "";
            EXPECT_EQ(r.out, out);
            EXPECT_EQ(r.err, c.answer == Answer::kUsage ? Usage(p) : "");
            EXPECT_EQ(Contents(dir), before);
        }
    }
}

// The other programs answer --version alike, whatever else the directory holds.
TEST(E2eTerminal, VersionOfTheOtherPrograms)
{
    for (const char* program : {"sinobatch", "sinoview", "makescan"}) {
        SCOPED_TRACE(program);
        e2e::ScanDir dir;
        WriteScan(dir);
        const auto before = Contents(dir);
        const e2e::RunResult r = dir.Run(program, {"--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, VersionLine(program));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Contents(dir), before);
    }
    // Three numbers from the build's project(VERSION), never an empty one.
    EXPECT_TRUE(std::regex_match(std::string(SINOTOOLS_VERSION), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
        << SINOTOOLS_VERSION;
}

// ---- a full disk ----------------------------------------------------------------

using e2e::SmallDisk;

// Pages of 4 KiB: a file takes whole ones.
size_t Pages(size_t bytes)
{
    return (bytes + 4095) / 4096 * 4096;
}

// sinoblock and sinolarge on a disk without room for the sinogram, or with
// room for the sinogram but not for sino.tmp: status 1, the failure lines and
// the plain words, the earlier files byte for byte, no temporary left over.
// A run of the same program on an ordinary directory gives the lines before
// the failure and the sinogram that does fit.
TEST(E2eTerminal, FullDiskKeepsTheEarlierFilesWhole)
{
    const std::vector<uint8_t> earlier_sinogram = e2e::DoubleBytes({1.0, 2.0, 3.0});
    const std::string earlier_summary = "earlier summary\n";
    for (Prog p : {Prog::kBlock, Prog::kLarge}) {
        for (bool summary_fails : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(p)) + (summary_fails ? ": no room for sino.tmp"
                                                                 : ": no room for the sinogram"));
            e2e::ScanDir reference;
            WriteScan(reference);
            const e2e::RunResult want = reference.Run(NameOf(p), {"0"});
            ASSERT_EQ(want.status, 0) << want.err;

            e2e::ScanDir dir;
            SmallDisk disk(dir.path());
            if (!disk.why_not().empty()) {
                GTEST_SKIP() << "no full-disk test: " << disk.why_not();
            }
            WriteScan(dir);
            dir.WriteText("sino.tmp", earlier_summary);
            if (!summary_fails) {
                dir.WriteBytes("s0000.sin", earlier_sinogram);
            }
            disk.LeaveFree(dir, summary_fails ? Pages(kSinogramBytes) : Pages(kSinogramBytes) / 2);
            const auto before = Contents(dir);

            const e2e::RunResult r = dir.Run(NameOf(p), {"0"});
            EXPECT_FALSE(r.signalled);
            EXPECT_EQ(r.status, 1);
            const std::string no_space = "No space left on device";
            if (summary_fails) {
                EXPECT_EQ(r.out, want.out);
                const std::string stats = want.err.substr(0, want.err.find(" Store Sinogram"));
                e2e::ExpectTimedErr(r.err, stats,
                                    " Error writing data to sino.tmp\n" +
                                        e2e::OutputAdvice(NameOf(p), "sino.tmp", no_space, 0,
                                                          e2e::FreeSpaceRemedy()));
                auto after = Contents(dir);
                EXPECT_EQ(dir.Read("s0000.sin"), reference.Read("s0000.sin"));
                after.erase("s0000.sin");
                EXPECT_EQ(after, before);
            } else {
                EXPECT_EQ(r.out, e2e::LayerLine(p, 0) + "something wrong in StoreProjection (2)\n");
                EXPECT_EQ(r.err, e2e::Counts(10, 2, 14) + " Error writing data to s0000.sin at 1\n" +
                                     e2e::OutputAdvice(NameOf(p), "s0000.sin", no_space, 0,
                                                       e2e::FreeSpaceRemedy()));
                EXPECT_EQ(Contents(dir), before);
            }
            EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
        }
    }
}

// The outputs written under a temporary name end with the mode a file created
// in place would get: 0666 under the umask, whatever mkstemp gave the temporary.
TEST(E2eTerminal, OutputsGetTheModeOfTheUmask)
{
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
        for (Prog p : kAllPrograms) {
            SCOPED_TRACE(Format("%s under umask %03o", NameOf(p), static_cast<unsigned>(mask)));
            e2e::ScanDir dir;
            WriteScan(dir);
            const mode_t saved = umask(mask);
            const e2e::RunResult r = dir.Run(NameOf(p), e2e::LayerArgs(p, "0"));
            umask(saved);
            ASSERT_EQ(r.status, 0) << r.err;
            for (const char* name : {"s0000.sin", "sino.tmp"}) {
                struct stat info {};
                ASSERT_EQ(stat(dir.File(name).c_str(), &info), 0) << name;
                EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << name;
            }
        }
    }
}

// ---- an interrupted run ----------------------------------------------------------

// Starts `program args` in `dir` with its output discarded; returns its pid.
pid_t Start(const std::string& dir, const std::string& program, const std::vector<std::string>& args)
{
    const std::string path = e2e::ProgramPath(program);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        e2e::ExecArgs argv(program, args);
        execv(path.c_str(), argv.argv());
        _exit(127);
    }
    return pid;
}

// sinolarge stopped while sino.tmp is being written: the centre estimate's
// image 14 is a named pipe, whose opening waits for a writer, so the run
// stands still with lines 1 to 3 in the temporary. SIGINT or SIGTERM then
// ends it by that signal, with the temporary removed, the complete sinogram
// in place and the earlier sino.tmp byte for byte.
TEST(E2eTerminal, InterruptedRunLeavesNoTemporary)
{
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        e2e::ScanDir reference;
        WriteScan(reference);
        ASSERT_EQ(reference.Run("sinolarge", {"0"}).status, 0);

        e2e::ScanDir dir;
        WriteScan(dir);
        dir.Remove("q014.img");
        ASSERT_EQ(mkfifo(dir.File("q014.img").c_str(), 0600), 0);
        dir.WriteText("sino.tmp", "earlier summary\n");
        const pid_t pid = Start(dir.path(), "sinolarge", {"0"});
        ASSERT_GT(pid, 0);
        // Waits for sino.tmp's temporary to appear, which happens only once
        // the sinogram is complete (the run's state, not its speed).
        EXPECT_TRUE(e2e::WaitUntil(pid, [&] {
            const std::vector<std::string> hidden = e2e::HiddenEntries(dir);
            return hidden.size() == 1 && hidden[0].rfind(".sino.tmp.", 0) == 0;
        })) << "the run never reached sino.tmp";
        kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, signal_number);
        EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
        EXPECT_EQ(dir.ReadText("sino.tmp"), "earlier summary\n");
        EXPECT_EQ(dir.Read("s0000.sin"), reference.Read("s0000.sin"));
    }
}

}  // namespace
