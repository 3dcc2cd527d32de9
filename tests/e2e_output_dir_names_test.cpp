// --output-dir given relative: every file of a run lies under it once (not
// under it twice, nor beside the scan), where a run without it puts the
// same names in the scan directory. And the one function that applies it to
// the run's own names.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/batch_files.h"
#include "tests/e2e_harness.h"

namespace {

namespace fs = std::filesystem;

void MakeScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult r =
        dir.Run("makescan", {".", "--width", "40", "--rows", "6", "--shots", "24", "--i0-every",
                             "8", "--axis-offset", "1.5", "--seed", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Every file under `root`, by its path from there, but the scan's own.
std::set<std::string> FilesUnder(const std::string& root)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        const bool scan_file = name == "output.log" || entry.path().extension() == ".img";
        if (entry.is_regular_file() && !scan_file) {
            names.insert(name);
        }
    }
    return names;
}

struct NamesCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
};

void PrintTo(const NamesCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputDirRelative : public testing::TestWithParam<NamesCase> {};

TEST_P(OutputDirRelative, EveryFileLiesUnderItOnce)
{
    const NamesCase& c = GetParam();
    e2e::ScanDir plain;
    e2e::ScanDir scan;
    MakeScan(plain);
    MakeScan(scan);
    std::vector<std::string> args = c.args;
    args.push_back("--quiet");
    const e2e::RunResult expected = plain.Run(c.program, args);
    ASSERT_EQ(expected.status, 0) << expected.err;
    const std::set<std::string> made = FilesUnder(plain.path());
    ASSERT_FALSE(made.empty());

    args.insert(args.end(), {"--output-dir", "out"});
    const e2e::RunResult r = scan.Run(c.program, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> under;
    for (const std::string& name : made) {
        under.insert("out/" + name);
    }
    EXPECT_EQ(FilesUnder(scan.path()), under);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OutputDirRelative,
    testing::Values(
        NamesCase{"BatchHdf5Centres", "sinobatch",
                  {"--format", "hdf5", "--centres", "--layers", "1:2", "--log", "w.log"}},
        NamesCase{"BatchSplit", "sinobatch", {"--format", "hdf5", "--split", "0/2"}},
        NamesCase{"ReconTiff", "sinorecon", {"--centre", "20", "--layers", "1:2"}},
        NamesCase{"ReconHdf5Fit", "sinorecon", {"--format", "hdf5", "--layers", "0:5"}},
        NamesCase{"ReconHdf5Split", "sinorecon",
                  {"--format", "hdf5", "--split", "1/2", "--centre", "refined"}}),
    [](const testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

TEST(OutputDirNames, TheRunsOwnFilesGoUnderTheDirectoryOnce)
{
    BatchOptions options;
    options.output_dir = "out";
    options.log_name = "w.log";
    options.other_outputs = {{"/abs/v.h5", "--output"}, {"sinograms.0-of-2.h5", "--output"}};
    const BatchOptions placed = UnderOutputDir(options);
    EXPECT_EQ(placed.log_name, "out/w.log");
    ASSERT_EQ(placed.other_outputs.size(), 2u);
    EXPECT_EQ(placed.other_outputs[0].first, "/abs/v.h5");  // absolute: where it was named
    EXPECT_EQ(placed.other_outputs[1].first, "out/sinograms.0-of-2.h5");
    EXPECT_EQ(placed.other_outputs[1].second, "--output");
    EXPECT_EQ(placed.output_dir, "out");

    options.log_name.clear();  // a pass that logs nothing still logs nothing
    options.output_dir.clear();
    const BatchOptions here = UnderOutputDir(options);
    EXPECT_EQ(here.log_name, "");
    EXPECT_EQ(here.other_outputs[1].first, "sinograms.0-of-2.h5");
}

}  // namespace
