// sinobatch --resume's judgement of an earlier run's files: a layer's raw or
// TIFF sinogram with its summary, and a split part of the HDF5 format, are
// kept only when complete and of this run.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "imageio/hdf5_sinograms.h"
#include "imageio/tiff_writer.h"
#include "sinograms/sinogram_resume.h"
#include "tests/e2e_harness.h"

namespace {

// Layer 3 of a 7-wide sinogram with 5 shots; kSummary and kRawBytes below are built from these.
constexpr int kWidth = 7;
constexpr int kShots = 5;
constexpr int kLayer = 3;

// The summary of layer 3 of a 7 x 5 sinogram, as the per-layer run writes it.
const char* const kSummary = "7\n5\n0003\n3.25\n1.5\n0.125\n";

// The pieces an earlier run left for layer 3, and whether the raw and the TIFF judge must each
// accept them.
struct LayerCase {
    const char* name;
    std::string summary;      // s0003.tmp; empty: none
    long long raw_bytes;      // s0003.sin's size; negative: none
    int tiff_width;           // s0003.tif, kWidth x kShots unless said; 0: none
    std::string description;  // its ImageDescription
    std::string provenance;   // what this run records of its cleaning
    bool raw_complete;
    bool tiff_complete;
};

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class ResumeLayerJudged : public ::testing::TestWithParam<LayerCase> {};

// Writes a width x kShots TIFF of 0.5 values with the given ImageDescription, so a case can leave
// a TIFF of the wrong width or with other cleaning recorded.
void WriteTiff(const std::string& path, int width, const std::string& description)
{
    FloatTiffWriter writer;
    std::string error;
    const std::vector<double> rows(static_cast<size_t>(width) * kShots, 0.5);
    ASSERT_TRUE(writer.Open(path, width, kShots, error, description)) << error;
    ASSERT_TRUE(writer.WriteRows(rows.data(), kShots, error)) << error;
    ASSERT_TRUE(writer.Close(error)) << error;
}

// Only the files a case names are written. Both judges then look at the same directory, so one
// summary can make the raw and the TIFF sinogram pass or fail together.
TEST_P(ResumeLayerJudged, CompleteOnlyWhenOfThisRun)
{
    const LayerCase& c = GetParam();
    e2e::ScanDir dir;
    if (!c.summary.empty()) {
        dir.WriteText("s0003.tmp", c.summary);
    }
    if (c.raw_bytes >= 0) {
        dir.WriteBytes("s0003.sin", std::vector<uint8_t>(static_cast<size_t>(c.raw_bytes), 0));
    }
    if (c.tiff_width > 0) {
        WriteTiff(dir.File("s0003.tif"), c.tiff_width, c.description);
    }
    // The raw judge gets no provenance: cleaning is compared only for the TIFF, through its
    // description.
    EXPECT_EQ(RawLayerComplete(dir.path(), kLayer, kWidth, kShots), c.raw_complete);
    EXPECT_EQ(TiffLayerComplete(dir.path(), kLayer, kWidth, kShots, c.provenance),
              c.tiff_complete);
}

// 8 bytes per double times 7 * 5 values: 280 bytes.
constexpr long long kRawBytes = 8LL * kWidth * kShots;
const char* const kCleaning = "stripe removal: sorting, window 11";

// A raw file 8 bytes short or long fails only the raw judge, while the TIFF stays complete. A
// summary of another width, shots or layer, or with a line missing or extra, fails both. Cleaning
// counts only when the description and this run's provenance differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeLayerJudged,
    ::testing::Values(
        LayerCase{"whole", kSummary, kRawBytes, kWidth, "", "", true, true},
        LayerCase{"cleaned_alike", kSummary, kRawBytes, kWidth, kCleaning, kCleaning, true, true},
        LayerCase{"no_summary", "", kRawBytes, kWidth, "", "", false, false},
        LayerCase{"summary_of_another_width", "8\n5\n0003\n3.25\n1.5\n0.125\n", kRawBytes, kWidth,
                  "", "", false, false},
        LayerCase{"summary_of_other_shots", "7\n6\n0003\n3.25\n1.5\n0.125\n", kRawBytes, kWidth,
                  "", "", false, false},
        LayerCase{"summary_of_another_layer", "7\n5\n0004\n3.25\n1.5\n0.125\n", kRawBytes,
                  kWidth, "", "", false, false},
        LayerCase{"summary_cut_short", "7\n5\n0003\n3.25\n1.5\n", kRawBytes, kWidth, "", "",
                  false, false},
        LayerCase{"summary_with_a_line_more", "7\n5\n0003\n3.25\n1.5\n0.125\n9\n", kRawBytes,
                  kWidth, "", "", false, false},
        LayerCase{"no_sinogram", kSummary, -1, 0, "", "", false, false},
        LayerCase{"raw_short_of_a_value", kSummary, kRawBytes - 8, kWidth, "", "", false, true},
        LayerCase{"raw_a_value_long", kSummary, kRawBytes + 8, kWidth, "", "", false, true},
        LayerCase{"tiff_of_another_width", kSummary, kRawBytes, kWidth - 1, "", "", true, false},
        LayerCase{"tiff_cleaned_now_not", kSummary, kRawBytes, kWidth, kCleaning, "", true, false},
        LayerCase{"tiff_not_cleaned_now_cleaned", kSummary, kRawBytes, kWidth, "", kCleaning, true,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// An HDF5 part of layers 3:4 of a split run.
Hdf5RunInfo PartInfo()
{
    // Part 1 of a 3-way split of layers 0 to 8, holding layers 3 and 4. Each test writes an
    // earlier run's part from a changed copy and judges it against this unchanged one.
    Hdf5RunInfo info;
    info.width = kWidth;
    info.shots = kShots;
    info.first_layer = 3;
    info.last_layer = 4;
    info.version = "sinobatch 1.2.3";
    info.edition = "block";
    info.head = "q";
    info.dark = "dark.img";
    info.values = "attenuation";
    info.split_index = 1;
    info.split_count = 3;
    info.range_first = 0;
    info.range_last = 8;
    return info;
}

// Every layer from first_layer to last_layer gets the same values and a summary before Complete,
// so the part is whole unless info says otherwise.
void WritePart(const std::string& path, const Hdf5RunInfo& info)
{
    Hdf5SinogramFile file;
    std::string error;
    ASSERT_TRUE(file.Create(path, info, error)) << error;
    const std::vector<float> values(static_cast<size_t>(info.width) * info.shots, 0.25f);
    for (int layer = info.first_layer; layer <= info.last_layer; ++layer) {
        ASSERT_TRUE(file.WriteLayer(layer, values.data(), error)) << error;
        file.SetSummary(layer, {3.25, 1.5, 0.125});
    }
    ASSERT_TRUE(file.Complete(error)) << error;
}

struct PartCase {
    const char* name;
    // Applied to a copy of PartInfo before writing; a lambda that changes nothing writes a part of
    // this very run.
    void (*earlier)(Hdf5RunInfo& info);  // how the earlier run differed
    bool summaries;                      // s0003.tmp and s0004.tmp there
    bool complete;
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

class ResumePartJudged : public ::testing::TestWithParam<PartCase> {};

// The part is written from the earlier run's info but judged against PartInfo(). s0003.tmp is
// always written, and s0004.tmp only when the case has summaries.
TEST_P(ResumePartJudged, KeptWholeOnlyWhenOfThisRun)
{
    const PartCase& c = GetParam();
    e2e::ScanDir dir;
    Hdf5RunInfo earlier = PartInfo();
    c.earlier(earlier);
    WritePart(dir.File("sinograms.1-of-3.h5"), earlier);
    if (c.summaries) {
        dir.WriteText("s0003.tmp", kSummary);
        dir.WriteText("s0004.tmp", "7\n5\n0004\n3.25\n1.5\n0.125\n");
    } else {
        dir.WriteText("s0003.tmp", kSummary);
    }
    // The layers the part must hold, each of which needs its own summary in the directory.
    EXPECT_EQ(Hdf5PartComplete(dir.File("sinograms.1-of-3.h5"), PartInfo(), dir.path(), {3, 4}),
              c.complete);
}

// Outcomes: a different command line and arc still leave the part kept. A missing s0004.tmp,
// another edition, recorded stripe removal, another split index, count or range, fewer layers, or
// another width each make it incomplete. With last_layer 3, layer 4 is never written.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResumePartJudged,
    ::testing::Values(
        PartCase{"whole", [](Hdf5RunInfo&) {}, true, true},
        PartCase{"a_summary_missing", [](Hdf5RunInfo&) {}, false, false},
        PartCase{"other_command_and_arc", [](Hdf5RunInfo& i) {
                     i.command_line = "sinobatch --arc 360";
                     i.arc_degrees = 360;
                 }, true, true},
        PartCase{"another_edition", [](Hdf5RunInfo& i) { i.edition = "large"; }, true, false},
        PartCase{"cleaned", [](Hdf5RunInfo& i) { i.stripe_removal = kCleaning; }, true, false},
        PartCase{"another_share", [](Hdf5RunInfo& i) { i.split_index = 0; }, true, false},
        PartCase{"another_split", [](Hdf5RunInfo& i) { i.split_count = 2; }, true, false},
        PartCase{"another_range", [](Hdf5RunInfo& i) { i.range_last = 9; }, true, false},
        PartCase{"other_layers", [](Hdf5RunInfo& i) { i.last_layer = 3; }, true, false},
        PartCase{"another_width", [](Hdf5RunInfo& i) { i.width = kWidth + 1; }, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// No file, or one that is not a complete part, is never kept.
TEST(ResumePartUnreadable, IsNotComplete)
{
    // Both summaries exist, so only the part itself can cause the refusal: first it is absent,
    // then it is a text file under the .h5 name.
    e2e::ScanDir dir;
    dir.WriteText("s0003.tmp", kSummary);
    dir.WriteText("s0004.tmp", "7\n5\n0004\n3.25\n1.5\n0.125\n");
    EXPECT_FALSE(Hdf5PartComplete(dir.File("sinograms.1-of-3.h5"), PartInfo(), dir.path(), {3, 4}));
    dir.WriteText("sinograms.1-of-3.h5", "not an HDF5 file\n");
    EXPECT_FALSE(Hdf5PartComplete(dir.File("sinograms.1-of-3.h5"), PartInfo(), dir.path(), {3, 4}));
}

}  // namespace
