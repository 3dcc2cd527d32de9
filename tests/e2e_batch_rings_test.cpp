// sinobatch --rings: each stored layer is stripe removal applied to the raw
// sinogram in double and rounded to float32 once; the summaries stay those
// of the uncleaned sinogram; the files say how they were cleaned; the raw
// format and bad values are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"
#include "recon/rings/remove_rings.h"
#include "imageio/tiff_writer.h"

namespace {

constexpr int kWidth = 64;
constexpr int kRows = 4;
constexpr int kShots = 40;

void MakeStripedScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult r =
        dir.Run("makescan", {".", "--width", std::to_string(kWidth), "--rows",
                             std::to_string(kRows), "--shots", std::to_string(kShots),
                             "--i0-every", "10", "--axis-offset", "1.5", "--seed", "21",
                             "--stripe", "20:1.3", "--stripe", "41:dead", "--stripe", "30-32:0.8"});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string Name(const char* pattern, int layer)
{
    return e2e::Format(pattern, layer);
}

// The raw sinogram of `layer` cleaned as the options say, in float32.
std::vector<float> Cleaned(const e2e::ScanDir& raw, int layer, const RingOptions& options)
{
    std::vector<double> rows = e2e::BytesToDoubles(*raw.Read(Name("s%04d.sin", layer)));
    EXPECT_EQ(rows.size(), static_cast<size_t>(kWidth * kShots));
    RingWorkspace workspace;
    RemoveRings(rows.data(), kShots, kWidth, options, workspace);
    return std::vector<float>(rows.begin(), rows.end());
}

// Exact equality of float32 values, bit for bit (a NaN would fail).
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct RingsCase {
    const char* name;
    std::vector<std::string> args;  // the ring options
    RingOptions options;            // what they mean
};

void PrintTo(const RingsCase& c, std::ostream* os)
{
    *os << c.name;
}

RingOptions Enabled()
{
    RingOptions o;
    o.enabled = true;
    return o;
}

RingOptions SortingOnlyWide()
{
    RingOptions o = Enabled();
    o.dead = false;
    o.large = false;
    o.small_window = 9;
    return o;
}

class BatchRings : public ::testing::TestWithParam<RingsCase> {};

// Every layer of the HDF5 file and of the TIFF files is the raw layer
// cleaned in double and rounded once; the summaries are the raw run's, byte
// for byte; the HDF5 file and each TIFF say how the values were cleaned.
TEST_P(BatchRings, StoredLayerIsTheRawLayerCleanedThenRounded)
{
    const RingsCase& c = GetParam();
    e2e::ScanDir raw;
    e2e::ScanDir hdf5;
    e2e::ScanDir tiff;
    for (const e2e::ScanDir* dir : {&raw, &hdf5, &tiff}) {
        MakeStripedScan(*dir);
    }
    ASSERT_EQ(raw.Run("sinobatch", {"--quiet"}).status, 0);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--quiet", "--format", "hdf5"});
    const e2e::RunResult h = hdf5.Run("sinobatch", args);
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.out + h.err, "");
    args.back() = "tiff";
    const e2e::RunResult t = tiff.Run("sinobatch", args);
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out + t.err, "");

    const std::string described = DescribeRings(c.options, kWidth);
    EXPECT_EQ(h5probe::StringAttribute(hdf5.File("sinograms.h5"), "/process/sinobatch",
                                       "stripe_removal"),
              described);
    const std::vector<float> data = *h5probe::ReadFloats(hdf5.File("sinograms.h5"), "/exchange/data");
    ASSERT_EQ(data.size(), static_cast<size_t>(kRows * kShots * kWidth));
    bool changed = false;
    for (int layer = 0; layer < kRows; ++layer) {
        SCOPED_TRACE(layer);
        const std::vector<float> expected = Cleaned(raw, layer, c.options);
        const auto at = data.begin() + static_cast<long>(layer) * kShots * kWidth;
        EXPECT_TRUE(SameBits(std::vector<float>(at, at + kShots * kWidth), expected));
        int width = 0;
        int height = 0;
        std::vector<float> values;
        std::string error;
        ASSERT_TRUE(ReadFloatTiff(tiff.File(Name("s%04d.tif", layer)), width, height, values,
                                  error))
            << error;
        EXPECT_TRUE(SameBits(values, expected));
        std::string description;
        ASSERT_TRUE(ReadFloatTiffHeader(tiff.File(Name("s%04d.tif", layer)), width, height,
                                        description, error))
            << error;
        EXPECT_EQ(description, described);
        EXPECT_EQ(hdf5.ReadText(Name("s%04d.tmp", layer)), raw.ReadText(Name("s%04d.tmp", layer)));
        EXPECT_EQ(tiff.ReadText(Name("s%04d.tmp", layer)), raw.ReadText(Name("s%04d.tmp", layer)));
        // The stripes are there to be removed: the cleaning changed the layer.
        const std::vector<double> rows =
            e2e::BytesToDoubles(*raw.Read(Name("s%04d.sin", layer)));
        changed = changed || !SameBits(std::vector<float>(rows.begin(), rows.end()), expected);
    }
    EXPECT_TRUE(changed);
}

INSTANTIATE_TEST_SUITE_P(
    Options, BatchRings,
    ::testing::Values(RingsCase{"defaults", {"--rings"}, Enabled()},
                      RingsCase{"sorting_only_wide",
                                {"--rings", "--rings-no-dead", "--rings-no-large", "--rings-small",
                                 "9"},
                                SortingOnlyWide()}),
    [](const auto& info) { return std::string(info.param.name); });

// The centre table is estimated from the cleaned layers: it differs from an
// uncleaned run's where the stripes pull the estimate, and is the same for
// both formats, whose cleaned layers are the same doubles.
TEST(BatchRingsCentres, TableComesFromTheCleanedLayers)
{
    e2e::ScanDir plain;
    e2e::ScanDir hdf5;
    e2e::ScanDir tiff;
    for (const e2e::ScanDir* dir : {&plain, &hdf5, &tiff}) {
        MakeStripedScan(*dir);
    }
    ASSERT_EQ(plain.Run("sinobatch", {"--quiet", "--centres", "--format", "tiff"}).status, 0);
    ASSERT_EQ(hdf5.Run("sinobatch", {"--quiet", "--centres", "--rings", "--format", "hdf5"}).status,
              0);
    ASSERT_EQ(tiff.Run("sinobatch", {"--quiet", "--centres", "--rings", "--format", "tiff"}).status,
              0);
    EXPECT_EQ(hdf5.ReadText("centres.csv"), tiff.ReadText("centres.csv"));
    EXPECT_NE(tiff.ReadText("centres.csv"), plain.ReadText("centres.csv"));
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string err;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class BatchRingsRefused : public ::testing::TestWithParam<RefusedCase> {};

// Status 2, the option named, nothing written.
TEST_P(BatchRingsRefused, StatusTwoNamingTheOption)
{
    const RefusedCase& c = GetParam();
    e2e::ScanDir dir;
    MakeStripedScan(dir);
    const auto before = e2e::Contents(dir);
    const e2e::RunResult r = dir.Run("sinobatch", c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(e2e::Contents(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BatchRingsRefused,
    ::testing::Values(
        RefusedCase{"raw",
                    {"--rings"},
                    "sinobatch: --rings applies to --format tiff and hdf5: the raw files stay "
                    "the bytes of the per-layer programs\nRun with --help for more "
                    "information.\n"},
        RefusedCase{"even_window",
                    {"--format", "tiff", "--rings", "--rings-small", "4"},
                    "sinobatch: --rings-small takes an odd number of columns from 3 to 1001, not "
                    "4\nRun with --help for more information.\n"},
        RefusedCase{"threshold",
                    {"--format", "hdf5", "--rings", "--rings-threshold", "0"},
                    "sinobatch: --rings-threshold takes a number above 0 and at most 100, not "
                    "0\nRun with --help for more information.\n"},
        RefusedCase{"in_merge",
                    {"merge", "--rings"},
                    "The following argument was not expected: --rings\nRun with --help for "
                    "more information.\n"},
        RefusedCase{"stage_without_rings",
                    {"--format", "tiff", "--rings-small", "5"},
                    "--rings-small requires --rings\nRun with --help for more information.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The bytes a refused --memory says one layer on one job needs.
long long NeededBytes(const e2e::ScanDir& dir, std::vector<std::string> args)
{
    args.insert(args.end(), {"--check", "--jobs", "1", "--memory", "1K"});
    const e2e::RunResult r = dir.Run("sinobatch", args);
    EXPECT_EQ(r.status, 2) << r.err;
    const size_t at = r.err.find("needs ");
    return at == std::string::npos ? -1 : std::stoll(r.err.substr(at + 6));
}

// Each job's share of the plan grows by the layer's doubles, which the
// cleaning holds whole, and by what stripe removal's workspace grows to.
TEST(BatchRingsMemory, PlanCountsTheLayerAndTheWorkspacePerJob)
{
    e2e::ScanDir dir;
    MakeStripedScan(dir);
    for (const char* format : {"tiff", "hdf5"}) {
        SCOPED_TRACE(format);
        const long long plain = NeededBytes(dir, {"--format", format});
        const long long cleaned = NeededBytes(dir, {"--format", format, "--rings"});
        EXPECT_GT(plain, 0);
        EXPECT_EQ(cleaned - plain, 8LL * kWidth * kShots +
                                       static_cast<long long>(RingWorkspaceBound(kShots, kWidth)));
    }
}

}  // namespace
