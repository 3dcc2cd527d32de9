// Real values given to the programs, read by the one parser of real numbers
// (core/real_number.h): a value with a blank before it, or out of a double's
// range, which some programs once took, is refused by each program as it
// refuses any bad value of that option: the same status, the same message,
// and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using e2e::ScanDir;

// One refused run: the program, its arguments, and the exact exit status and stderr expected.
struct Refusal {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err;
};

// Lets gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.name;
}

// Every file of the directory with its bytes.
std::map<std::string, std::string> Tree(const ScanDir& dir)
{
    // Walks every entry under the directory. A directory or unreadable entry maps to an empty
    // string, so a new subdirectory also shows up as a change.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = fs::relative(entry.path(), dir.path()).string();
        const auto bytes = entry.is_regular_file() ? dir.Read(name) : std::nullopt;
        files[name] = bytes ? std::string(bytes->begin(), bytes->end()) : "";
    }
    return files;
}

// makescan ends its option errors with its own help hint; sinorecon uses the general one.
const std::string kMakescanHelp = "\nTry 'makescan --help' for the options.\n";
const std::string kReconHelp = "\nRun with --help for more information.\n";

std::string MakescanStripe(const std::string& value)
{
    return "makescan: --stripe takes COLUMNS:GAIN, COLUMNS:GAIN:FROM:TO or COLUMNS:dead (GAIN "
           "must be a number), not '" + value + "'" + kMakescanHelp;
}

std::string ReconCentre(const std::string& value)
{
    return "sinorecon: --centre takes fit, refined or a number of pixels, not '" + value + "'" +
           kReconHelp;
}

std::string ViewRange(const std::string& value)
{
    // sinoview's range error has no help hint after it.
    return "sinoview: --range takes LO:HI, two finite numbers with LO < HI, not '" + value +
           "'\n";
}

std::string TableFit(const std::string& table, const std::string& fit)
{
    return "sinorecon: " + table + " line 2: the fit \"" + fit + "\" is not a number\n";
}

class RealValues : public ::testing::TestWithParam<Refusal> {
protected:
    // A scan of 32 pixels, 2 rows and 30 shots for sinorecon; a sinogram
    // of 4 pixels and 3 shots for sinoview; centre tables with a fit that
    // is not one number.
    static void SetUpTestSuite()
    {
        // One scan directory is shared by every instance of the suite, since each case only reads
        // it and checks it is unchanged. It lives on the heap until TearDownTestSuite.
        dir_ = new ScanDir;
        const RunResult made =
            dir_->Run("makescan", {".", "--width", "32", "--rows", "2", "--shots", "30"});
        ASSERT_EQ(made.status, 0) << made.err;
        // 12 ones make a sinogram of 4 pixels by 3 shots.
        dir_->WriteBytes("s0001.sin", e2e::DoubleBytes(std::vector<double>(12, 1.0)));
        dir_->WriteText("s0001.tmp", "4\n3\n0001\n2.0\n");
        // blank.csv puts a blank before the fit 15.5; tiny.csv puts 1e-400, which is below the
        // range of a double.
        dir_->WriteText("blank.csv", "layer,fit\n0, 15.5\n1,15.5\n");
        dir_->WriteText("tiny.csv", "layer,fit\n0,1e-400\n1,15.5\n");
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static ScanDir* dir_;
};

ScanDir* RealValues::dir_ = nullptr;

TEST_P(RealValues, RefusedAsTheProgramRefusesABadValue)
{
    const Refusal& c = GetParam();
    // The snapshot taken before the run, compared with the one after, shows that the refused run
    // wrote, changed and created nothing in the shared directory.
    const std::map<std::string, std::string> before = Tree(*dir_);
    const RunResult r = dir_->Run(c.program, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Tree(*dir_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Makescan, RealValues,
    ::testing::Values(
        Refusal{"axis_offset_after_a_blank", "makescan", {"scan", "--axis-offset", " 2"}, 2,
                "makescan: --axis-offset takes a finite number of pixels, not ' 2'" +
                    kMakescanHelp},
        Refusal{"axis_tilt_after_a_tab", "makescan", {"scan", "--axis-tilt=\t0.5"}, 2,
                "makescan: --axis-tilt takes a finite number of pixels, not '\t0.5'" +
                    kMakescanHelp},
        Refusal{"axis_tilt_after_a_newline", "makescan", {"scan", "--axis-tilt", "\n0.5"}, 2,
                "makescan: --axis-tilt takes a finite number of pixels, not '\n0.5'" +
                    kMakescanHelp},
        Refusal{"stripe_gain_after_a_blank", "makescan", {"scan", "--stripe", "5: 0.9"}, 2,
                MakescanStripe("5: 0.9")}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Sinoview, RealValues,
    ::testing::Values(
        Refusal{"centre_after_a_blank", "sinoview", {"slice", "s0001.sin", "--centre", " 2"}, 2,
                "sinoview: --centre takes a position in pixels, not ' 2'\n"},
        Refusal{"centre_after_a_newline", "sinoview", {"slice", "s0001.sin", "--centre", "\n1.5"},
                2, "sinoview: --centre takes a position in pixels, not '\n1.5'\n"},
        Refusal{"range_low_after_a_blank", "sinoview", {"sinogram", "s0001.sin", "--range", " 0:1"},
                2, ViewRange(" 0:1")},
        Refusal{"range_high_after_a_blank", "sinoview",
                {"sinogram", "s0001.sin", "--range", "0: 1"}, 2, ViewRange("0: 1")}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Sinorecon, RealValues,
    ::testing::Values(
        Refusal{"centre_after_a_blank", "sinorecon", {"--centre", " 15.5"}, 2,
                ReconCentre(" 15.5")},
        Refusal{"centre_after_a_newline", "sinorecon", {"--centre", "\n15.5"}, 2,
                ReconCentre("\n15.5")},
        Refusal{"centre_below_a_double", "sinorecon", {"--centre", "1e-400"}, 2,
                ReconCentre("1e-400")},
        Refusal{"centre_subnormal", "sinorecon", {"--centre", "4e-320"}, 2,
                ReconCentre("4e-320")},
        // A centre table is a file: its fault is the file's (status 1).
        Refusal{"table_fit_after_a_blank", "sinorecon", {"--centre-table", "blank.csv"}, 1,
                TableFit("blank.csv", " 15.5")},
        Refusal{"table_fit_below_a_double", "sinorecon", {"--centre-table", "tiny.csv"}, 1,
                TableFit("tiny.csv", "1e-400")}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
