// sinobatch --resume and reruns: what only sinobatch does. The scenarios
// both sinobatch and sinorecon run (a stopped run resumed, outputs damaged
// or made otherwise, HDF5 parts) are one table in e2e_resume_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

void MakeScan(const e2e::ScanDir& dir, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = {".", "--width", "48", "--rows", "6", "--i0-every", "20",
                                     "--seed", "13"};
    args.insert(args.end(), extra.begin(), extra.end());
    const e2e::RunResult r = dir.Run("makescan", args);
    ASSERT_EQ(r.status, 0) << r.err;
}

struct ReplaceCase {
    const char* name;
    std::vector<std::string> first;   // the earlier run's options
    std::vector<std::string> second;  // the rerun's
    std::string said;                 // the rerun's line, "" for none
};

void PrintTo(const ReplaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class BatchReplacing : public ::testing::TestWithParam<ReplaceCase> {};

// A rerun that replaces outputs of another range, edition or cleaning says
// so in one line, after the counts and before the plan; one that replaces
// its own kind says nothing.
TEST_P(BatchReplacing, SaysWhatItReplacesInOneLine)
{
    const ReplaceCase& c = GetParam();
    e2e::ScanDir dir;
    MakeScan(dir, {"--shots", "20"});
    std::vector<std::string> first = c.first;
    first.push_back("--quiet");
    ASSERT_EQ(dir.Run("sinobatch", first).status, 0);
    const e2e::RunResult r = dir.Run("sinobatch", c.second);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string counts = " nshot = 20, NI0 = 2, total = 24 \n";
    ASSERT_EQ(r.err.rfind(counts, 0), 0u) << r.err;
    const std::string after = r.err.substr(counts.size());
    if (c.said.empty()) {
        EXPECT_EQ(r.err.find("replacing"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(after.rfind("sinobatch: " + c.said + "\nsinobatch: layers ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("replacing"), r.err.rfind("replacing")) << r.err;
    }
}

const std::string kCleaned =
    "stripe removal: dead, large, sorting; threshold 3, large window 15 columns; small window 5 "
    "columns";

INSTANTIATE_TEST_SUITE_P(
    Reruns, BatchReplacing,
    ::testing::Values(
        ReplaceCase{"hdf5_other_range",
                    {"--format", "hdf5", "--layers", "0:2"},
                    {"--format", "hdf5", "--layers", "3:5"},
                    "replacing sinograms.h5: layers 0:2 -> 3:5"},
        ReplaceCase{"hdf5_other_edition_and_range",
                    {"--format", "hdf5", "--layers", "1:4"},
                    {"--format", "hdf5", "--edition", "large"},
                    "replacing sinograms.h5: layers 1:4 -> 0:5, edition block -> large"},
        ReplaceCase{"hdf5_cleaned",
                    {"--format", "hdf5"},
                    {"--format", "hdf5", "--rings"},
                    "replacing sinograms.h5: stripe removal: none -> " + kCleaned},
        ReplaceCase{"hdf5_same", {"--format", "hdf5"}, {"--format", "hdf5"}, ""},
        ReplaceCase{"tiff_cleaned",
                    {"--format", "tiff", "--rings", "--layers", "1:3"},
                    {"--format", "tiff"},
                    "replacing s%04d.tif of layers 1:3: " + kCleaned +
                        " -> stripe removal: none"},
        ReplaceCase{"tiff_same", {"--format", "tiff", "--rings"}, {"--format", "tiff", "--rings"},
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
