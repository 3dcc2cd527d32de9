// sinobatch --output-dir: every file of a run goes there, byte for byte what
// a run in the scan directory makes there, the scan directory is only read,
// and a directory that cannot be written is named before anything else is
// said, with the option that moves the output.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"
#include "tests/read_only_view.h"

namespace {

constexpr int kRows = 6;

void MakeScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult r =
        dir.Run("makescan", {".", "--width", "40", "--rows", std::to_string(kRows), "--shots",
                             "24", "--i0-every", "8", "--axis-offset", "1.5", "--seed", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
}

bool ScanFile(const std::string& name)
{
    return name == "output.log" || std::filesystem::path(name).extension() == ".img";
}

// What the programs made in a directory, with the bytes.
std::map<std::string, std::string> Made(const e2e::ScanDir& dir)
{
    std::map<std::string, std::string> made;
    for (const auto& [name, bytes] : e2e::Contents(dir)) {
        if (!ScanFile(name)) {
            made[name] = bytes;
        }
    }
    return made;
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}


struct FormatCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputDir : public ::testing::TestWithParam<FormatCase> {};

// The run with --output-dir makes in that directory exactly the files, and
// prints exactly what, a run in the scan directory makes and prints there
// (the centre line names the table where it lies); the scan is untouched.
TEST_P(OutputDir, EveryFileGoesThereAndTheScanIsOnlyRead)
{
    const FormatCase& c = GetParam();
    e2e::ScanDir plain;
    e2e::ScanDir scan;
    e2e::ScanDir out;
    MakeScan(plain);
    MakeScan(scan);
    std::vector<std::string> args = c.args;
    args.push_back("--quiet");
    const e2e::RunResult expected = plain.Run("sinobatch", args);
    ASSERT_EQ(expected.status, 0) << expected.err;

    const auto before = e2e::Contents(scan);
    args.insert(args.end(), {"--output-dir", out.path()});
    const e2e::RunResult r = scan.Run("sinobatch", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, expected.err);
    EXPECT_EQ(r.out, Replaced(expected.out, "centres.csv", out.File("centres.csv")));
    EXPECT_EQ(e2e::Contents(scan), before);
    EXPECT_EQ(e2e::Contents(out), Made(plain));
    EXPECT_FALSE(Made(plain).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, OutputDir,
    ::testing::Values(FormatCase{"raw", {}},
                      FormatCase{"raw_centres_log", {"--centres", "--log", "w.log"}},
                      FormatCase{"tiff_split", {"--format", "tiff", "--split", "1/2"}},
                      FormatCase{"stream", {"--edition", "stream", "--blackarea", "2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The sinograms and summaries of an HDF5 file, as a reader sees them.
struct Hdf5View {
    std::optional<std::vector<float>> data;
    std::optional<std::vector<double>> theta, centre, ta_mean, tasd;
    std::optional<std::vector<int>> layer;
    bool operator==(const Hdf5View&) const = default;
};

Hdf5View ViewOf(const std::string& file)
{
    return {h5probe::ReadFloats(file, "/exchange/data"),
            h5probe::ReadDoubles(file, "/exchange/theta"),
            h5probe::ReadDoubles(file, "/process/sinobatch/centre"),
            h5probe::ReadDoubles(file, "/process/sinobatch/ta_mean"),
            h5probe::ReadDoubles(file, "/process/sinobatch/tasd"),
            h5probe::ReadInts(file, "/process/sinobatch/layer")};
}

// The tasks of a split run write their parts, tables and logs under
// --output-dir, and the merge given the same directory joins them there:
// the same layers, summaries and centre table as a plain run's.
TEST(OutputDirMerge, TasksAndMergeWriteThere)
{
    e2e::ScanDir plain;
    e2e::ScanDir scan;
    e2e::ScanDir out;
    MakeScan(plain);
    MakeScan(scan);
    const e2e::RunResult whole =
        plain.Run("sinobatch", {"--format", "hdf5", "--centres", "--quiet"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto before = e2e::Contents(scan);
    for (const char* task : {"0/2", "1/2"}) {
        const e2e::RunResult r = scan.Run("sinobatch", {"--format", "hdf5", "--centres", "--quiet",
                                                        "--split", task, "--output-dir", out.path()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const e2e::RunResult merged = scan.Run("sinobatch", {"merge", "--output-dir", out.path()});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err, "");
    EXPECT_EQ(merged.out, Replaced(whole.out, "centres.csv", out.File("centres.csv")));
    EXPECT_EQ(e2e::Contents(scan), before);
    EXPECT_EQ(out.ReadText("centres.csv"), plain.ReadText("centres.csv"));
    EXPECT_TRUE(ViewOf(out.File("sinograms.h5")) == ViewOf(plain.File("sinograms.h5")));
    EXPECT_TRUE(ViewOf(out.File("sinograms.h5")).data.has_value());
    for (int layer = 0; layer < kRows; ++layer) {
        const std::string summary = e2e::Format("s%04d.tmp", layer);
        EXPECT_EQ(out.ReadText(summary), plain.ReadText(summary)) << summary;
    }
}

// A scan on a read-only mount: a run there without --output-dir says which
// directory cannot be written, why, and which option moves the output, and
// says nothing before it; with --output-dir it makes the plain run's files.
TEST(OutputDirReadOnly, ScanOnAReadOnlyMount)
{
    e2e::ScanDir plain;
    e2e::ScanDir scan;
    e2e::ScanDir view;
    e2e::ScanDir out;
    MakeScan(plain);
    MakeScan(scan);
    const e2e::RunResult expected = plain.Run("sinobatch", {"--quiet", "--centres"});
    ASSERT_EQ(expected.status, 0) << expected.err;
    ReadOnlyView mount(scan.path(), view.path());
    if (!mount.why_not().empty()) {
        GTEST_SKIP() << mount.why_not();
    }
    const std::string refusal = "sinobatch: cannot write in the current directory " +
                                view.path() +
                                ": Read-only file system; give --output-dir a directory you can "
                                "write in\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--format", "hdf5", "--split", "0/2"}}) {
        const e2e::RunResult r = view.Run("sinobatch", args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, refusal);
        EXPECT_EQ(r.out, "");
    }
    // A check writes nothing: it passes, and says where the run would write.
    const e2e::RunResult check = view.Run("sinobatch", {"--check", "--output-dir", out.path()});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("sinobatch: would write " + out.File("s%04d.sin") + " and " +
                             out.File("s%04d.tmp") + " of each layer, " +
                             out.File("sinobatch.log") + "\n"),
              std::string::npos)
        << check.out;
    const e2e::RunResult merge = view.Run("sinobatch", {"merge"});
    EXPECT_EQ(merge.status, 1);
    EXPECT_EQ(merge.err, Replaced(refusal, "sinobatch:", "sinobatch merge:"));

    const e2e::RunResult r =
        view.Run("sinobatch", {"--quiet", "--centres", "--output-dir", out.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Replaced(expected.out, "centres.csv", out.File("centres.csv")));
    EXPECT_EQ(e2e::Contents(out), Made(plain));
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // "OUT" stands for the output directory's path
    int status;
    std::string err;  // "OUT" and "SCAN" stand for the two directories' paths
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputDirRefused : public ::testing::TestWithParam<RefusalCase> {};

// Refused before anything is read or written, with the whole message.
TEST_P(OutputDirRefused, NamesTheDirectoryAndTheOption)
{
    const RefusalCase& c = GetParam();
    e2e::ScanDir scan;
    e2e::ScanDir out;
    MakeScan(scan);
    out.WriteText("a-file", "x");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(Replaced(arg, "OUT", out.path()));
    }
    const auto before = e2e::Contents(scan);
    const auto before_out = e2e::Contents(out);
    const e2e::RunResult r = scan.Run("sinobatch", args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, Replaced(Replaced(c.err, "OUT", out.path()), "SCAN", scan.path()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e::Contents(scan), before);
    EXPECT_EQ(e2e::Contents(out), before_out);
}

INSTANTIATE_TEST_SUITE_P(
    Values, OutputDirRefused,
    ::testing::Values(
        RefusalCase{"a_file",
                    {"--output-dir", "OUT/a-file"},
                    2,
                    "sinobatch: cannot write in --output-dir OUT/a-file: Not a directory; give "
                    "--output-dir a directory that exists\n"},
        RefusalCase{"a_file_above",
                    {"--output-dir", "OUT/a-file/sub/dir"},
                    2,
                    "sinobatch: cannot write in --output-dir OUT/a-file/sub/dir: Not a "
                    "directory; give --output-dir a directory that exists\n"},
        RefusalCase{"log_in_a_missing_directory",
                    {"--output-dir", "OUT", "--log", "OUT/nosuch/w.log"},
                    1,
                    "sinobatch: cannot write in the directory of --log OUT/nosuch: No such file "
                    "or directory; give --log a file in a directory that exists\n"},
        RefusalCase{"hdf5_in_a_missing_directory",
                    {"--format", "hdf5", "--output", "/nosuch/s.h5"},
                    1,
                    "sinobatch: cannot write in the directory of --output /nosuch: No such file "
                    "or directory; give --output a file in a directory that exists\n"},
        RefusalCase{"empty",
                    {"--output-dir", ""},
                    2,
                    "sinobatch: --output-dir takes a directory\nRun with --help for more "
                    "information.\n"},
        RefusalCase{"merge_missing",
                    {"merge", "--output-dir", "OUT/nosuch"},
                    2,
                    "sinobatch merge: cannot write in --output-dir OUT/nosuch: No such file or "
                    "directory; give --output-dir a directory that exists\n"},
        RefusalCase{"merge_nothing_there",
                    {"merge", "--output-dir", "OUT"},
                    1,
                    "sinobatch merge: no part files sinograms.I-of-N.h5 and no centre tables "
                    "centres.I-of-N.csv in OUT; run the merge in the directory of the tasks of "
                    "sinobatch --split, or give it their --output-dir\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The files directly in `dir`, with their bytes.
std::map<std::string, std::string> FilesIn(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// A missing --output-dir is made with its parents, said on one line, and
// holds the plain run's files; the scan is only read. A relative one lies
// below the directory the run starts in.
TEST(OutputDirMade, WithItsParents)
{
    e2e::ScanDir plain;
    e2e::ScanDir scan;
    e2e::ScanDir out;
    MakeScan(plain);
    MakeScan(scan);
    const e2e::RunResult expected = plain.Run("sinobatch", {"--centres", "--quiet"});
    ASSERT_EQ(expected.status, 0) << expected.err;
    const auto before = e2e::Contents(scan);
    const std::string dir = out.File("a/b/c");
    const e2e::RunResult r = scan.Run("sinobatch", {"--centres", "--output-dir", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    // The first line, before the scan's counts; the progress lines tell times.
    const std::string said = "sinobatch: created " + dir + "\n";
    EXPECT_EQ(r.err.rfind(said + " nshot = ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, Replaced(expected.out, "centres.csv", dir + "/centres.csv"));
    EXPECT_EQ(e2e::Contents(scan), before);
    EXPECT_EQ(FilesIn(dir), Made(plain));

    // There now: made by nobody, said by nobody.
    const e2e::RunResult again = scan.Run("sinobatch", {"--centres", "--output-dir", dir});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("created"), std::string::npos) << again.err;
    // --quiet: errors and warnings only.
    const e2e::RunResult quiet =
        scan.Run("sinobatch", {"--centres", "--quiet", "--output-dir", out.File("q")});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(FilesIn(out.File("q")), Made(plain));

    const e2e::RunResult relative =
        scan.Run("sinobatch", {"--quiet", "--layers", "2", "--output-dir", "new/"});
    EXPECT_EQ(relative.status, 0) << relative.err;
    EXPECT_EQ(relative.err, "");
    EXPECT_TRUE(scan.Exists("new/s0002.sin"));
}

// A check makes nothing: it passes, and says the run would make the
// directory.
TEST(OutputDirMade, NotByACheck)
{
    e2e::ScanDir scan;
    e2e::ScanDir out;
    MakeScan(scan);
    const e2e::RunResult r = scan.Run("sinobatch", {"--check", "--output-dir", out.File("new")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sinobatch: would create " + out.File("new") + "\n"), std::string::npos)
        << r.out;
    EXPECT_FALSE(out.Exists("new"));
}

// The tasks of a split run, started at once, race to make the directory:
// both make their shares there, and the merge joins them into the plain
// run's layers.
TEST(OutputDirMade, BySplitTasksAtOnce)
{
    e2e::ScanDir plain;
    e2e::ScanDir scan;
    e2e::ScanDir out;
    MakeScan(plain);
    MakeScan(scan);
    const e2e::RunResult whole = plain.Run("sinobatch", {"--format", "hdf5", "--quiet"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string dir = out.File("job/parts");
    std::vector<pid_t> tasks;
    for (const char* task : {"0/2", "1/2"}) {
        tasks.push_back(e2e::Start(scan.path(), "sinobatch",
                                   {"--format", "hdf5", "--split", task, "--output-dir", dir}));
    }
    for (const pid_t pid : tasks) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const e2e::RunResult merged = scan.Run("sinobatch", {"merge", "--output-dir", dir});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_TRUE(ViewOf(dir + "/sinograms.h5") == ViewOf(plain.File("sinograms.h5")));
    EXPECT_TRUE(ViewOf(dir + "/sinograms.h5").data.has_value());
}

// sinorecon makes its --output-dir too, from the scan and from sinogram
// files alike.
TEST(OutputDirMade, BySinorecon)
{
    e2e::ScanDir scan;
    e2e::ScanDir out;
    MakeScan(scan);
    const std::string dir = out.File("x/y");
    const e2e::RunResult r =
        scan.Run("sinorecon", {"--centre", "20", "--layers", "1:2", "--output-dir", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("sinorecon: created " + dir + "\n", 0), 0u) << r.err;
    EXPECT_TRUE(out.Exists("x/y/rec/recon_0001.tif"));
    EXPECT_TRUE(out.Exists("x/y/rec/recon_0002.tif"));

    const e2e::RunResult made = scan.Run("sinobatch", {"--quiet", "--layers", "3"});
    ASSERT_EQ(made.status, 0) << made.err;
    const e2e::RunResult files =
        scan.Run("sinorecon", {"s0003.sin", "--quiet", "--output-dir", out.File("z/w")});
    EXPECT_EQ(files.status, 0) << files.err;
    EXPECT_TRUE(out.Exists("z/w/rec/recon_0003.tif")) << files.err;
}

}  // namespace
