// The centre a layer is reconstructed at: given, refined, or the file's, and
// every way there is none.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/disc_sinogram.h"
#include "recon/layer_centre.h"

namespace {

constexpr int kWidth = 64;
constexpr int kShots = 90;
constexpr double kAxis = 33.25;

// Two discs about kAxis, the rows every case reads.
const std::vector<double>& DiscRows()
{
    // Built once and kept for the whole run, because every LayerSinogram made by DiscInput points
    // into this vector's storage without owning it.
    static const std::vector<double> rows = DiscSinogram(
        {{6.0, -3.0, 7.0, 0.02}, {-9.0, 5.0, 4.0, 0.05}}, kWidth, kShots, kAxis);
    return rows;
}

LayerSinogram DiscInput(bool has_centre, double file_centre, const std::string& source)
{
    LayerSinogram input;
    input.file = "s0007.sin";
    input.rows = DiscRows().data();
    input.width = kWidth;
    input.shots = kShots;
    input.source = source;
    input.has_centre = has_centre;
    input.centre = file_centre;
    input.centre_source = "line 4 of s0007.tmp";
    return input;
}

// One row of the table. `centre` is compared only when `fault` is kNone, and `error` is always
// compared exactly, so it must be empty on success.
struct Case {
    const char* name;
    std::string given;
    bool has_centre;
    double file_centre;
    std::string source;  // where the geometry came from
    CentreFault fault;
    double centre;       // when kNone
    std::string error;
};

// Lets gtest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class LayerCentre : public ::testing::TestWithParam<Case> {};

TEST_P(LayerCentre, CentreOrWhyNot)
{
    const Case& c = GetParam();
    const LayerSinogram input = DiscInput(c.has_centre, c.file_centre, c.source);
    // Starts at a value no case expects, so a success that never writes `centre` still fails the
    // comparison.
    double centre = -99.0;
    std::vector<std::string> warnings;
    std::string error;
    // The option name is passed in, and the expected messages quote it back as "--centre".
    EXPECT_EQ(ChooseLayerCentre(c.given, "--centre", input, centre, warnings, error), c.fault);
    EXPECT_EQ(error, c.error);
    if (c.fault == CentreFault::kNone) {
        // An exact double comparison holds because every expected centre (31.5, 30.125, 63) is
        // exactly representable.
        EXPECT_EQ(centre, c.centre);
    }
    EXPECT_TRUE(warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayerCentre,
    ::testing::Values(
        Case{"the file's", "", true, 31.5, "s0007.tmp", CentreFault::kNone, 31.5, ""},
        Case{"given overrides the file's", "30.125", true, 31.5, "s0007.tmp", CentreFault::kNone,
             30.125, ""},
        Case{"given at the last pixel", "63", false, 0, "--width", CentreFault::kNone, 63.0, ""},
        Case{"given not a number", "12px", true, 31.5, "s0007.tmp", CentreFault::kOption, 0,
             "--centre takes a position in pixels, not '12px'"},
        Case{"given not finite", "nan", true, 31.5, "s0007.tmp", CentreFault::kOption, 0,
             "--centre takes a position in pixels, not 'nan'"},
        Case{"given after a blank", " 30.125", true, 31.5, "s0007.tmp", CentreFault::kOption, 0,
             "--centre takes a position in pixels, not ' 30.125'"},
        Case{"given off the row", "63.5", true, 31.5, "s0007.tmp", CentreFault::kOption, 0,
             "the centre 63.5 (--centre) lies off the row of 64 pixels (0 to 63)"},
        Case{"the file's off the row", "", true, -1, "s0007.tmp", CentreFault::kData, 0,
             "the centre -1 (line 4 of s0007.tmp) lies off the row of 64 pixels (0 to 63); "
             "give it with --centre C"},
        Case{"no summary", "", false, 0, "--width", CentreFault::kData, 0,
             "no rotation centre for s0007.sin (no summary); give it with --centre C"},
        Case{"summary without line 4", "", false, 0, "sino.tmp", CentreFault::kData, 0,
             "no rotation centre for s0007.sin (sino.tmp has no line 4); give it with "
             "--centre C"}));

TEST(LayerCentre, RefinedFindsTheAxisOfTheDiscs)
{
    // The file's centre of 20 is far from kAxis, so passing means the refinement moved off it
    // rather than returning the file's value.
    const LayerSinogram input = DiscInput(true, 20.0, "s0007.tmp");
    double centre = 0.0;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_EQ(ChooseLayerCentre("refined", "--center", input, centre, warnings, error),
              CentreFault::kNone)
        << error;
    EXPECT_NEAR(centre, kAxis, 0.1);
    EXPECT_TRUE(warnings.empty());
}

TEST(LayerCentre, RefinedOfAFlatSinogramIsNone)
{
    // Same size as the disc rows but all zero, so every candidate centre fits alike.
    const std::vector<double> flat(DiscRows().size(), 0.0);
    LayerSinogram input = DiscInput(true, 20.0, "s0007.tmp");
    input.rows = flat.data();
    double centre = 0.0;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_EQ(ChooseLayerCentre("refined", "--centre", input, centre, warnings, error),
              CentreFault::kData);
    EXPECT_EQ(error, "s0007.sin: flat sinogram: every centre fits alike, so there is no centre "
                     "to estimate");
}

TEST(LayerCentre, RefinedNeedsAHalfTurn)
{
    LayerSinogram input = DiscInput(true, 20.0, "s0007.tmp");
    // A full turn is refused as an option fault, not a data fault. Only the file-name prefix of
    // the message is checked.
    input.arc_degrees = 360.0;
    double centre = 0.0;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_EQ(ChooseLayerCentre("refined", "--centre", input, centre, warnings, error),
              CentreFault::kOption);
    EXPECT_EQ(error.rfind("s0007.sin: ", 0), 0u) << error;
}

TEST(LayerCentre, OptionNameInMessagesIsTheOneGiven)
{
    const LayerSinogram input = DiscInput(false, 0, "--width");
    double centre = 0.0;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_EQ(ChooseLayerCentre("", "--center", input, centre, warnings, error),
              CentreFault::kData);
    EXPECT_EQ(error, "no rotation centre for s0007.sin (no summary); give it with --center C");
}

}  // namespace
