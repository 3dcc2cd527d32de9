// The run summary and the centre estimate of the three programs, end to end.
// The scans have no projection (I0 images 3 and 4 only), so the statistics
// are 0 / 0 and the sinogram file is empty; the centre estimate reads images
// 1, 2, 5 and 6, which the walk never touches, so each can be damaged alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

using e2e::Prog;
using e2e::kAllPrograms;
using e2e::NameOf;
using e2e::Format;
using e2e::ExpectTimedErr;
using e2e::LayerLine;

constexpr int kRows = 14;

// Dark-corrected pixels: images 1 and 5 are 100 above the dark image,
// images 2 and 6 are 100 * factor above it, so the profiles are ln(factor).
struct CentreScan {
    int layer = 1;
    std::vector<int> start_factor;  // image 2 over image 1
    std::vector<int> end_factor;    // image 6 over image 5
};

std::vector<uint16_t> DarkRow(int width)
{
    std::vector<uint16_t> row;
    for (int i = 0; i < width; ++i) {
        row.push_back(static_cast<uint16_t>(100 + 2 * i));
    }
    return row;
}

// The dark row plus `above` times the factor of each pixel.
std::vector<uint16_t> RowAbove(const std::vector<uint16_t>& dark, int above,
                               const std::vector<int>& factor)
{
    std::vector<uint16_t> row;
    for (size_t i = 0; i < dark.size(); ++i) {
        row.push_back(static_cast<uint16_t>(dark[i] + above * factor[i]));
    }
    return row;
}

scanwriter::HipicImage Image(const std::vector<uint16_t>& layer_row, int layer)
{
    const int width = static_cast<int>(layer_row.size());
    scanwriter::HipicImage image = scanwriter::UniformImage(width, kRows, 20000);
    scanwriter::SetRow(image, layer, layer_row);
    image.comment = "centre";
    return image;
}

void WriteScan(const e2e::ScanDir& dir, const CentreScan& c)
{
    const int w = static_cast<int>(c.start_factor.size());
    const std::vector<uint16_t> dark = DarkRow(w);
    const std::vector<int> ones(static_cast<size_t>(w), 1);
    dir.WriteImage("dark.img", Image(dark, c.layer));
    dir.WriteImage("q001.img", Image(RowAbove(dark, 100, ones), c.layer));
    dir.WriteImage("q002.img", Image(RowAbove(dark, 100, c.start_factor), c.layer));
    dir.WriteImage("q003.img", Image(RowAbove(dark, 3000, ones), c.layer));
    dir.WriteImage("q004.img", Image(RowAbove(dark, 2000, ones), c.layer));
    dir.WriteImage("q005.img", Image(RowAbove(dark, 100, ones), c.layer));
    dir.WriteImage("q006.img", Image(RowAbove(dark, 100, c.end_factor), c.layer));
    dir.WriteLog({{3, 0.0, 0.0, 0}, {4, 1.0, 0.0, 0}});
}

const char kCounts[] = " nshot = 0, NI0 = 2, total = 6 \n";

// With no row the sums stay 0 and both statistics divide by nshot = 0; the
// divisor is a run-time value so that the quotient is the machine's NaN.
struct Stats {
    double mean;
    double sd;
};

Stats NoRowStats()
{
    volatile double nshot = 0.0;
    const double sum = 0.0;
    const double mean = sum / nshot;
    return {mean, std::sqrt(sum / nshot - mean * mean)};
}

std::string StatsErr()
{
    const Stats st = NoRowStats();
    return Format(" TA mean\t%lf\tTASD\t%lf\n", st.mean, st.sd) +
           Format(" TASD/TA mean\t%lf\n", st.sd / st.mean);
}

std::string FirstLines(int width, int layer)
{
    return Format("%d\n0\n%04d\n", width, layer);
}

std::string LastLines()
{
    const Stats st = NoRowStats();
    return Format("%lf\n%lf\n", st.mean, st.sd);
}

e2e::RunResult RunOn(const e2e::ScanDir& dir, Prog p, int layer)
{
    std::vector<std::string> args = {std::to_string(layer)};
    if (p == Prog::kStream) {
        args.push_back("0");
    }
    return dir.Run(NameOf(p), args);
}

// Factors of one peak centred at `at`: 1, ..., 1, 2, 5, 10, 5, 2, 1, ..., 1.
std::vector<int> Peak(int width, int at)
{
    std::vector<int> f(static_cast<size_t>(width), 1);
    const int shape[] = {2, 5, 10, 5, 2};
    for (int j = 0; j < 5; ++j) {
        f[static_cast<size_t>(at - 2 + j)] = shape[j];
    }
    return f;
}

std::vector<int> Reversed(std::vector<int> f)
{
    return std::vector<int>(f.rbegin(), f.rend());
}

// The end profile is read backwards: the shift that pairs a start peak at
// pixel p with an end peak at pixel q is p + q - (w - 1), in either direction.
struct CentreCase {
    const char* name;
    Prog p;
    int layer;
    std::vector<int> start_factor;
    std::vector<int> end_factor;
    int shift;  // the best shift the estimate must find
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CentreCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<int> WithBrightPeak(std::vector<int> f, int at)
{
    f[static_cast<size_t>(at)] = 399;  // 100 + 2i + 39900: above 32767
    return f;
}

const CentreCase kCentreCases[] = {
    {"BlockShiftPlus2", Prog::kBlock, 1, Peak(12, 5), Peak(12, 8), 2},
    {"LargeShiftPlus2", Prog::kLarge, 1, Peak(12, 5), Peak(12, 8), 2},
    {"BlockShiftMinus2", Prog::kBlock, 1, Peak(12, 5), Peak(12, 4), -2},
    {"LargeShiftMinus2", Prog::kLarge, 1, Peak(12, 5), Peak(12, 4), -2},
    {"BlockMirroredOddWidth", Prog::kBlock, 1, Peak(13, 4), Reversed(Peak(13, 4)), 0},
    {"LargeMirroredOddWidth", Prog::kLarge, 1, Peak(13, 4), Reversed(Peak(13, 4)), 0},
    {"LargeShiftPlus3Layer12", Prog::kLarge, 12, Peak(12, 5), Peak(12, 9), 3},
    {"BlockShiftPlus3Layer12", Prog::kBlock, 12, Peak(12, 5), Peak(12, 9), 3},
    // Signed pixels make the bright peak negative: NaN profiles, shift 0.
    {"BlockBrightPeakIsNegative", Prog::kBlock, 1, WithBrightPeak(Peak(12, 5), 5),
     WithBrightPeak(Peak(12, 8), 8), 0},
    {"LargeBrightPeakIsBright", Prog::kLarge, 1, WithBrightPeak(Peak(12, 5), 5),
     WithBrightPeak(Peak(12, 8), 8), 2},
    // Width 2: shift 1 has no pairs and gives 0, below a start value above 0.
    {"BlockWidthTwo", Prog::kBlock, 1, {1, 2}, {1, 3}, 1},
    {"LargeWidthOne", Prog::kLarge, 1, {1}, {3}, 0},
    // sinostream makes no estimate: half the width.
    {"StreamEvenWidth", Prog::kStream, 1, Peak(12, 5), Peak(12, 8), 0},
    {"StreamOddWidth", Prog::kStream, 1, Peak(13, 5), Peak(13, 8), 0},
    {"StreamLayer12", Prog::kStream, 12, Peak(12, 5), Peak(12, 8), 0},
};

class SummaryRun : public testing::TestWithParam<CentreCase> {};

TEST_P(SummaryRun, WritesTheCentreAndTheStatisticsOfNoRow)
{
    const CentreCase& c = GetParam();
    e2e::ScanDir dir;
    WriteScan(dir, {c.layer, c.start_factor, c.end_factor});
    const int w = static_cast<int>(c.start_factor.size());
    const double centre = c.p == Prog::kStream ? w * 0.5 : (w + c.shift - 1) * 0.5;

    const e2e::RunResult r = RunOn(dir, c.p, c.layer);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, LayerLine(c.p, c.layer));
    ExpectTimedErr(r.err, kCounts + StatsErr(), "");
    EXPECT_EQ(dir.ReadText(Format("s%04d.sin", c.layer)), "");
    EXPECT_EQ(dir.ReadText("sino.tmp"),
              FirstLines(w, c.layer) + Format("%f\n", centre) + LastLines());
}

INSTANTIATE_TEST_SUITE_P(E2eSummary, SummaryRun, testing::ValuesIn(kCentreCases),
                         [](const testing::TestParamInfo<CentreCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- a failed read in the centre estimate ------------------------------------

enum class Damage { kMissing, kBadMagic, kShortRow };

struct CentreFailure {
    const char* name;
    Prog p;
    int image;
    Damage damage;
    const char* reader_out;
    const char* reader_err;
    const char* end;  // "something wrong -- ..." with no line end
    int status;
    bool fourth_line;  // false: the run ended before sino.tmp was complete
    int index;         // of the image among the estimate's four (1, 2, total-1, total)
    std::string problem = "";  // what the plain-words lines say of the image
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CentreFailure& c, std::ostream* os)
{
    *os << c.name;
}

const CentreFailure kCentreFailures[] = {
    {"BlockImage1BadMagic", Prog::kBlock, 1, Damage::kBadMagic, "",
     "This is not HiPIc image file.\nFile name = 0\n", "something wrong -- return value is -3",
     255, false, 0},
    {"BlockImage1ShortRow", Prog::kBlock, 1, Damage::kShortRow, "",
     " Error reading 0 at 1 (5)\nFile name = 0\n", "something wrong -- return value is -7", 255,
     false, 0, e2e::PastEnd(1, 1)},
    {"BlockImage2BadMagic", Prog::kBlock, 2, Damage::kBadMagic, "",
     "This is not HiPIc image file.\nFile name = 1\n", "something wrong -- return value is -3", 0,
     true, 1},
    {"BlockImage6ShortRow", Prog::kBlock, 6, Damage::kShortRow, "",
     " Error reading 5 at 1 (5)\nFile name = 5\n", "something wrong -- return value is -7", 0,
     true, 3, e2e::PastEnd(1, 1)},
    {"LargeImage1Missing", Prog::kLarge, 1, Damage::kMissing, "can not open q001.img for input\n",
     "", "something wrong -- return value is -10", 0, true, 0,
     e2e::CannotOpen("No such file or directory")},
    {"LargeImage2Missing", Prog::kLarge, 2, Damage::kMissing, "can not open q002.img for input\n",
     "", "something wrong -- return value is -10", 0, true, 1,
     e2e::CannotOpen("No such file or directory")},
    {"LargeImage2ShortRow", Prog::kLarge, 2, Damage::kShortRow, "",
     " Error reading q002.img at 1 (5)\nFile name = q002.img\n",
     "something wrong -- return value is 2", 0, true, 1, e2e::PastEnd(1, 1)},
    {"LargeImage5BadMagic", Prog::kLarge, 5, Damage::kBadMagic, "",
     "This is not HiPIc image file.\nFile name = q005.img\n",
     "something wrong -- return value is -11", 0, true, 2},
};

class SummaryCentreReadFailure : public testing::TestWithParam<CentreFailure> {};

TEST_P(SummaryCentreReadFailure, WritesMinusOneOrEndsTheRun)
{
    const CentreFailure& c = GetParam();
    e2e::ScanDir dir;
    const CentreScan scan{1, Peak(12, 5), Peak(12, 8)};
    WriteScan(dir, scan);
    const std::string name = Format("q%03d.img", c.image);
    const std::vector<int> ones(12, 1);
    scanwriter::HipicImage image = Image(RowAbove(DarkRow(12), 100, ones), 1);
    if (c.damage == Damage::kMissing) {
        dir.Remove(name);
    } else if (c.damage == Damage::kBadMagic) {
        image.magic[0] = 'i';
        image.magic[1] = 'm';
        dir.WriteImage(name, image);
    } else {
        std::vector<uint8_t> bytes = scanwriter::EncodeHipic(image);
        bytes.resize(64 + image.comment.size() + (12 + 5) * 2);  // row 1 cut after 5 pixels
        dir.WriteBytes(name, bytes);
    }

    const std::string earlier = "earlier summary\n";
    dir.WriteText("sino.tmp", earlier);

    const e2e::RunResult r = RunOn(dir, c.p, 1);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, LayerLine(c.p, 1) + c.reader_out + c.end);
    ExpectTimedErr(r.err, kCounts + StatsErr(),
                   c.reader_err + e2e::CentreAdvice(NameOf(c.p), name, c.index, c.problem, 6,
                                                    !c.fourth_line));
    EXPECT_EQ(dir.ReadText("s0001.sin"), "");
    // A summary cut short by the end of the process never replaces the earlier one.
    EXPECT_EQ(dir.ReadText("sino.tmp"),
              c.fourth_line ? FirstLines(12, 1) + "-1.000000\n" + LastLines() : earlier);
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(E2eSummary, SummaryCentreReadFailure, testing::ValuesIn(kCentreFailures),
                         [](const testing::TestParamInfo<CentreFailure>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
