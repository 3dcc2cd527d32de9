// The three programs run on small scans written here, and every byte they
// leave is compared with a plain reference computed from the pixel values:
// the sinogram file, standard output, standard error, sino.tmp and the exit
// status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

using e2e::Prog;
using e2e::kAllPrograms;
using e2e::NameOf;
using e2e::Format;
using e2e::ExpectTimedErr;
using scanwriter::LogLine;

// A scan: the layer row of the dark image and of every image, the other rows
// filled with values that give other results if read by mistake.
struct Scan {
    // Pixels per row of every image; the dark image and every image row in a scan share this width
    // unless a test widens one.
    int width = 12;
    int rows = 3;
    // Index of the row the programs are asked to read; it is passed as the first argument and
    // appears in the sinogram's name and in sino.tmp.
    int layer = 1;
    std::vector<uint16_t> dark;
    // Only the layer row is kept here; ImageOf builds the other rows of each image when it is
    // written.
    std::map<int, std::vector<uint16_t>> images;  // layer row by image number
    // The vector index is number - 1, which Coord relies on; the two centre images added later
    // have no line here.
    std::vector<LogLine> log;                     // line k describes image k
};

std::string ImageName(int n, int total)
{
    // The last argument is true once the total reaches 1000, so the total used must include the
    // centre images; the scans here give names such as q003.img.
    return scanwriter::ImageName("q", n, total >= 1000);
}

int Total(const Scan& s)
{
    // The two images after the last logged one are the centre images from AddCentreImages. For the
    // plain scan the last logged image is 7, so the total is 9. The log must not be empty.
    return s.log.back().number + 2;
}

std::vector<int> I0List(const Scan& s)
{
    // Numbers of the I0 images in log order, since a flag of 0 marks an I0 image; the walk pairs
    // them neighbour by neighbour.
    std::vector<int> list;
    for (const LogLine& line : s.log) {
        if (line.flag == 0) {
            list.push_back(line.number);
        }
    }
    return list;
}

int ShotCount(const Scan& s)
{
    // Every log line that is not an I0 image is a shot and becomes one sinogram row. The plain
    // scan has 7 lines and 3 I0 images, giving 4 rows.
    return static_cast<int>(s.log.size() - I0List(s).size());
}

// The log holds "%f" text, read back as a 4-byte float.
double Coord(const Scan& s, int k)
{
    // k is an image number, so the log line is k - 1. The round trip through float keeps the
    // reference on the value the programs see.
    return static_cast<double>(static_cast<float>(s.log[static_cast<size_t>(k - 1)].coord));
}

scanwriter::HipicImage ImageOf(const Scan& s, int number, const std::vector<uint16_t>& row)
{
    scanwriter::HipicImage image;
    image.width = static_cast<int>(row.size());
    image.rows = s.rows;
    image.comment = "e2e scan";
    for (int r = 0; r < s.rows; ++r) {
        for (int i = 0; i < image.width; ++i) {
            // The filler depends on image, row and pixel. It lies far above the layer values
            // MakeScan uses (below 3400), so reading a wrong row or image changes the output.
            const int filler = 9000 + 7 * number + 13 * r + i;
            // Every row of the image is as wide as the given row, so a longer row widens the whole
            // image.
            image.pixels.push_back(r == s.layer ? row[static_cast<size_t>(i)]
                                                : static_cast<uint16_t>(filler));
        }
    }
    return image;
}

void WriteScan(const e2e::ScanDir& dir, const Scan& s)
{
    // The dark image is built as number 0, so its filler rows differ from those of every numbered
    // image.
    dir.WriteImage("dark.img", ImageOf(s, 0, s.dark));
    for (const auto& [number, row] : s.images) {
        // Names use the full total, so the centre images and the logged ones share one naming
        // width.
        dir.WriteImage(ImageName(number, Total(s)), ImageOf(s, number, row));
    }
    dir.WriteLog(s.log);
}

// Images 1..last in log order, I0 images at the given numbers; shot flags
// vary, as any flag but 0 marks a shot. Coordinates rise unevenly and are
// exact in a float.
Scan MakeScan(int width, int rows, int layer, const std::vector<int>& i0, int last)
{
    // Shots lie in 700..2399 and I0 images in 3000..3399. Both sit above the dark row of 100 + 3i,
    // so no pixel is black until a test lowers one.
    Scan s;
    s.width = width;
    s.rows = rows;
    s.layer = layer;
    for (int i = 0; i < width; ++i) {
        s.dark.push_back(static_cast<uint16_t>(100 + 3 * i));
    }
    for (int n = 1; n <= last; ++n) {
        bool is_i0 = false;
        for (int k : i0) {
            // Membership test in the I0 list; order and duplicates in i0 do not matter.
            is_i0 = is_i0 || k == n;
        }
        std::vector<uint16_t> row;
        for (int i = 0; i < width; ++i) {
            row.push_back(static_cast<uint16_t>(is_i0 ? 3000 + (n * 37 + i * 53) % 400
                                                      : 700 + (n * 131 + i * 71) % 1700));
        }
        s.images[n] = row;
        // Coordinates are 0.75n plus 0.25 for odd n, so images 1..4 get 1.0, 1.5, 2.5 and 3.0:
        // quarter steps, exact in a float. Shot flags cycle through 1..3 and I0 images get 0.
        s.log.push_back({n, 0.75 * n + (n % 2) * 0.25, 10.0 * n, is_i0 ? 0 : 1 + n % 3});
    }
    return s;
}

// Images total-1 and total mirror images 1 and 2 about the row's middle, so
// the mirrored profiles match at shift 0 and the centre is (w - 1) / 2.
void AddCentreImages(Scan& s)
{
    // Called after a variant's changes, so the mirrored rows use the variant's dark row and images
    // 1 and 2.
    const int w = s.width;
    const int total = Total(s);
    for (int j = 0; j < 2; ++j) {
        std::vector<uint16_t> row;
        for (int i = 0; i < w; ++i) {
            const int m = w - 1 - i;
            // The dark-subtracted value at i equals that of the source image at w - 1 - i. With w
            // = 12, pixel 0 takes source pixel 11 less dark[11], plus dark[0].
            row.push_back(static_cast<uint16_t>(s.images[1 + j][m] - s.dark[m] + s.dark[i]));
        }
        // Stored at total - 1 and total. Total reads only the log, so adding these images leaves
        // it unchanged.
        s.images[total - 1 + j] = row;
    }
}

// The plain scan: width 12, layer 1 of 3 rows, I0 images 1, 4, 7.
Scan PlainScan()
{
    // Shots 2, 3 and 5, 6 form two intervals of two rows each, numbered rows 0..3 across both.
    return MakeScan(12, 3, 1, {1, 4, 7}, 7);
}

// Row 1 of the plain scan (image 3) is black at one pixel.
Scan OneBlackPixelScan()
{
    Scan s = PlainScan();
    s.images[3][5] = s.dark[5];  // equal to the dark pixel is black
    return s;
}

// ---- the reference --------------------------------------------------------

int Pixel(Prog p, uint16_t v)
{
    // Only kLarge reads pixels as unsigned. The other two see values of 32768 and above as
    // negative: 40000 reads as 40000 - 65536 = -25536.
    return p == Prog::kLarge ? static_cast<int>(v) : static_cast<int>(static_cast<int16_t>(v));
}

double Sum(const std::vector<double>& v)
{
    // Left-to-right summation in double, matching the order of the row's pixels.
    double sum = 0.0;
    for (double x : v) {
        sum += x;
    }
    return sum;
}

double CorrectBaseline(std::vector<double>& v)
{
    const int n = static_cast<int>(v.size());
    // At most 10 pixels are taken from each end. A row narrower than 20 counts some pixels from
    // both ends.
    const int pairs = n < 10 ? n : 10;
    double s = 0.0;
    for (int k = 0; k < pairs; ++k) {
        // Pixel k from the front and pixel n - 1 - k from the back form each pair.
        s += v[static_cast<size_t>(k)] + v[static_cast<size_t>(n - 1 - k)];
    }
    // Dividing by pairs and halving gives the mean of the 2 * pairs values taken. For n = 4, every
    // pixel is taken twice, so b is the row mean and the corrected row sums to about 0.
    const double b = s / static_cast<double>(pairs) * 0.5;
    for (double& x : v) {
        x -= b;
    }
    // The return value is the row's TA after correction; the row itself is corrected in place.
    return Sum(v);
}

struct Expected {
    std::vector<double> sino;
    std::string out;        // warnings and progress counts
    std::string walk_err;   // warnings of the walk on standard error
    // Sums of TA and TA squared over the rows that count; StatsOf turns them into mean and SD.
    double sum = 0.0;
    double sum2 = 0.0;
};

// Walks each pair of neighbouring I0 images and the shots strictly between them, building one row
// per shot in walk order. Each row is the log of the interpolated I0 over the shot, both less the
// dark row. Black rows are handled per program, and for block and large they are replaced after
// the walk.
Expected Reference(const Scan& s, Prog p, int blackarea)
{
    Expected e;
    const int n = s.width;
    const int total = Total(s);
    const std::vector<int> i0 = I0List(s);
    std::vector<double> good_sum(static_cast<size_t>(n), 0.0);
    int good_count = 0;
    std::vector<bool> black_rows;
    int r = 0;
    // With fewer than two I0 images there is no interval and the sinogram stays empty. Adjacent I0
    // numbers form an interval with no shots and add no rows.
    for (size_t j = 0; j + 1 < i0.size(); ++j) {
        const int a = i0[j];
        const int b = i0[j + 1];
        const double ta = Coord(s, a);
        const double tb = Coord(s, b);
        // The warning is written only when the interval holds shots; equal coordinates there make
        // the division below give values that are not finite.
        if (ta == tb && b > a + 1) {
            e.walk_err += Format("Warning: I0 images %s and %s have the same coordinate %g; the "
                                 "projections between them are not finite\n",
                                 ImageName(a, total).c_str(), ImageName(b, total).c_str(), ta);
        }
        const std::vector<uint16_t>& A = s.images.at(a);
        const std::vector<uint16_t>& B = s.images.at(b);
        // r keeps counting across intervals, so blackarea and the progress count see one row
        // number per shot.
        for (int k = a + 1; k < b; ++k) {
            const std::vector<uint16_t>& P = s.images.at(k);
            const double tk = Coord(s, k);
            std::vector<double> v(static_cast<size_t>(n));
            bool black = false;
            for (size_t i = 0; i < v.size(); ++i) {
                const int D = Pixel(p, s.dark[i]);
                const double ai = Pixel(p, A[i]) - D;
                const double bi = Pixel(p, B[i]) - D;
                const double slope = (bi - ai) / (tb - ta);
                const double intercept = (ai * tb - bi * ta) / (tb - ta);
                // Linear in the coordinate: at tk = ta it gives ai and at tk = tb it gives bi.
                // With ai = 100, bi = 300, ta = 0, tb = 2 and tk = 1, the I0 is 200.
                const double i0_value = slope * tk + intercept;
                const int d = Pixel(p, P[i]) - D;
                // One pixel at or below its dark value makes the whole row black; that pixel's log
                // is still stored until the row is zeroed or replaced.
                black = black || d <= 0;
                v[i] = std::log(i0_value / d);
            }
            if (black) {
                // The warning goes to standard output, once per black row, with wording that
                // depends on the program.
                e.out += Format(p == Prog::kStream ? "Warning \t  %s\tare are\n"
                                                   : "Warning \t  %s\t black\n",
                                ImageName(k, total).c_str());
            }
            double ta_row = 0.0;
            bool counted = true;
            if (p == Prog::kStream) {
                // The stream program zeroes the leading blackarea rows and black rows, then
                // corrects the baseline. A zero row stays zero with TA 0 and still counts in the
                // sums; a negative blackarea blanks nothing.
                if (r < blackarea || black) {
                    v.assign(v.size(), 0.0);
                }
                ta_row = CorrectBaseline(v);
            } else if (black) {
                // Block and large leave black rows out of the sums and of the good-row mean.
                counted = false;
            } else {
                // Block corrects the baseline before the row joins good_sum, so the mean of good
                // rows is of corrected values; large uses raw sums.
                ta_row = p == Prog::kBlock ? CorrectBaseline(v) : Sum(v);
                for (size_t i = 0; i < v.size(); ++i) {
                    good_sum[i] += v[i];
                }
                good_count++;
            }
            if (counted) {
                e.sum += ta_row;
                e.sum2 += ta_row * ta_row;
            }
            black_rows.push_back(black);
            e.sino.insert(e.sino.end(), v.begin(), v.end());
            ++r;
            // Large prints the row count every 100 rows with a carriage return. The 250-row
            // variant gives "100\r200\r".
            if (p == Prog::kLarge && r % 100 == 0) {
                e.out += Format("%d\r", r);
            }
        }
    }
    if (p != Prog::kStream) {
        bool any_black = false;
        for (size_t row = 0; row < black_rows.size(); ++row) {
            if (!black_rows[row]) {
                continue;
            }
            any_black = true;
            for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
                // Each black row takes the per-pixel mean of all good rows. With no good row it
                // takes zeros, and the warning below follows.
                e.sino[row * n + i] = good_count > 0 ? good_sum[i] / good_count : 0.0;
            }
        }
        if (any_black && good_count == 0) {
            e.walk_err += "Warning: no good row in the sinogram; black rows are written as zeros\n";
        }
    }
    return e;
}

std::string CountsLine(const Scan& s)
{
    // For the plain scan: " nshot = 4, NI0 = 3, total = 9 \n".
    return Format(" nshot = %d, NI0 = %d, total = %d \n", ShotCount(s),
                  static_cast<int>(I0List(s).size()), Total(s));
}

struct Stats {
    double mean;
    double sd;
};

Stats StatsOf(const Expected& e, int nshot)
{
    // The divisor is every shot, black rows included, even where their TA was left out of the
    // sums.
    const double n = nshot;
    const double mean = e.sum / n;
    // SD from the mean of squares less the squared mean.
    return {mean, std::sqrt(e.sum2 / n - mean * mean)};
}

std::string StatsErr(const Stats& st)
{
    // Two lines: the mean and SD, then their ratio SD / mean.
    return Format(" TA mean\t%lf\tTASD\t%lf\n", st.mean, st.sd) +
           Format(" TASD/TA mean\t%lf\n", st.sd / st.mean);
}

std::string SinoTmp(const Scan& s, Prog p, const Stats& st)
{
    // The stream program writes the dark row's width times 0.5, the others (width - 1) * 0.5:
    // 6.000000 and 5.500000 for width 12.
    const double centre = p == Prog::kStream ? s.dark.size() * 0.5 : (s.width - 1) * 0.5;
    // Six lines: dark width, shot count, layer in four digits, centre, TA mean and TA SD.
    return Format("%d\n%d\n%04d\n%f\n%lf\n%lf\n", static_cast<int>(s.dark.size()), ShotCount(s),
                  s.layer, centre, st.mean, st.sd);
}

std::string LayerLine(const Scan& s, Prog p)
{
    // Only the block program starts standard output with the layer.
    return p == Prog::kBlock ? Format("layer = %d, ", s.layer) : "";
}

std::string SinoName(const Scan& s)
{
    // Layer 1 gives s0001.sin and layer 12 gives s0012.sin.
    return Format("s%04d.sin", s.layer);
}

e2e::RunResult RunOn(const e2e::ScanDir& dir, const Scan& s, Prog p, int blackarea)
{
    // The layer is the first argument; only the stream program takes blackarea as a second.
    std::vector<std::string> args = {std::to_string(s.layer)};
    if (p == Prog::kStream) {
        args.push_back(std::to_string(blackarea));
    }
    return dir.Run(NameOf(p), args);
}

// A complete run: every byte against the reference.
void ExpectCompleteRun(const e2e::ScanDir& dir, const Scan& s, Prog p, int blackarea)
{
    const Expected e = Reference(s, p, blackarea);
    const Stats st = StatsOf(e, ShotCount(s));
    const e2e::RunResult r = RunOn(dir, s, p, blackarea);
    // Standard output must be the layer line (block only), then the walk's warnings and progress
    // counts.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, LayerLine(s, p) + e.out);
    // Standard error holds the counts line, then the walk warnings, then the statistics, with
    // nothing expected after them.
    ExpectTimedErr(r.err, CountsLine(s) + e.walk_err + StatsErr(st), "");
    // Sinogram bytes are compared exactly, so values that are not finite must match too.
    EXPECT_EQ(dir.Read(SinoName(s)), e2e::DoubleBytes(e.sino));
    EXPECT_EQ(dir.ReadText("sino.tmp"), SinoTmp(s, p, st));
}

// ---- complete runs ----------------------------------------------------------

struct Variant {
    const char* name;
    // A plain function pointer; the captureless lambdas below convert to it.
    Scan (*make)();
};

// Each entry is built fresh per test and then gets its centre images, so changes to images 1 and 2
// or to the dark row carry into the mirrored images.
const Variant kVariants[] = {
    {"Plain", [] { return PlainScan(); }},
    {"OneBlackPixel", [] { return OneBlackPixelScan(); }},
    {"BlackLastPixelAndManyBlackPixels",
     [] {
         Scan s = PlainScan();
         // Image 5's last pixel is one below dark and image 6 has three pixels at 50, below dark,
         // so rows 2 and 3 are black.
         s.images[5][11] = static_cast<uint16_t>(s.dark[11] - 1);
         for (int i : {2, 3, 9}) {
             s.images[6][static_cast<size_t>(i)] = 50;
         }
         return s;
     }},
    {"Pixel40000OverDark100",
     [] {
         Scan s = PlainScan();
         s.dark[4] = 100;
         // Black for the stream and block programs, where d = -25536 - 100. Not black for large,
         // where d = 39900.
         s.images[3][4] = 40000;  // negative as a signed pixel
         return s;
     }},
    {"ShotAtEitherI0Coordinate",
     [] {
         Scan s = PlainScan();
         // log[1] is image 2 and takes image 1's coordinate; log[5] is image 6 and takes image 7's
         // coordinate.
         s.log[1].coord = s.log[0].coord;  // tk = ta
         s.log[5].coord = s.log[6].coord;  // tk = tb
         return s;
     }},
    {"DecreasingCoordinates",
     [] {
         Scan s = PlainScan();
         // Every tb - ta is negative; the interpolation gives the same values at the ends.
         const double coords[] = {9.0, 8.5, 7.25, 6.0, 4.75, 3.5, 2.0};
         for (size_t k = 0; k < s.log.size(); ++k) {
             s.log[k].coord = coords[k];
         }
         return s;
     }},
    {"EmptyInterval", [] { return MakeScan(12, 3, 1, {1, 4, 5, 8}, 8); }},
    {"AllRowsBlack",
     [] {
         Scan s = PlainScan();
         for (int k : {2, 3, 5, 6}) {
             // A first pixel equal to dark makes each of the four shot rows black. There is no
             // good row, so block and large write zeros and warn.
             s.images[k][0] = s.dark[0];
         }
         return s;
     }},
    {"Layer12", [] { return MakeScan(12, 14, 12, {1, 4, 7}, 7); }},
    {"OddWidth", [] { return MakeScan(13, 3, 1, {1, 4, 7}, 7); }},
    {"RowNarrowerThanTen", [] { return MakeScan(4, 3, 1, {1, 4, 7}, 7); }},
    {"I0ImagesAtOneCoordinate",
     [] {
         Scan s = PlainScan();
         // Image 7 gets image 4's coordinate, so the second interval, with shots 5 and 6, warns
         // and yields values that are not finite.
         s.log[6].coord = s.log[3].coord;
         return s;
     }},
    {"TwoHundredFiftyProjections", [] { return MakeScan(2, 1, 0, {1, 252}, 252); }},
};

class SinogramRun : public testing::TestWithParam<std::tuple<int, Prog>> {};

TEST_P(SinogramRun, MatchesTheReferenceByteForByte)
{
    const auto [index, p] = GetParam();
    // The index selects the variant; its name only labels the test.
    Scan s = kVariants[index].make();
    AddCentreImages(s);
    e2e::ScanDir dir;
    WriteScan(dir, s);
    ExpectCompleteRun(dir, s, p, 0);
}

INSTANTIATE_TEST_SUITE_P(
    E2eSinogram, SinogramRun,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(kVariants))),
                     testing::Values(Prog::kStream, Prog::kBlock, Prog::kLarge)),
    [](const testing::TestParamInfo<SinogramRun::ParamType>& info) {
        // Test names read as the variant name, an underscore and the program name.
        return std::string(kVariants[std::get<0>(info.param)].name) + "_" +
               NameOf(std::get<1>(info.param));
    });

// The reference itself, on cases worked by hand, so that agreement with the
// programs is not agreement in the same mistake.
TEST(E2eSinogramReference, WorkedCases)
{
    // Rows of 12 over a dark of 0: I0 100 at t=0 and 300 at t=2; shots at t=1
    // of 100 (the last pixel 50) and a copy of it whose first pixel is black.
    Scan s;
    // Images 5 and 6, the centre images, are absent; Reference reads only the logged images and
    // the dark row.
    s.width = 12;
    s.dark.assign(12, 0);
    s.images[1].assign(12, 100);
    s.images[2].assign(12, 100);
    s.images[2][11] = 50;
    s.images[3] = s.images[2];
    s.images[3][0] = 0;
    s.images[4].assign(12, 300);
    // Image 3 is a shot with a flag of 1 at the same coordinate as image 2.
    s.log = {{1, 0.0, 0.0, 0}, {2, 1.0, 0.0, 1}, {3, 1.0, 0.0, 1}, {4, 2.0, 0.0, 0}};
    const double ln2 = std::log(2.0);
    const double ln4 = std::log(4.0);

    const Expected large = Reference(s, Prog::kLarge, 0);
    // Two shots between one pair of I0 images give 2 rows of 12.
    ASSERT_EQ(large.sino.size(), 24u);
    EXPECT_DOUBLE_EQ(large.sino[0], ln2);
    EXPECT_DOUBLE_EQ(large.sino[11], ln4);
    EXPECT_DOUBLE_EQ(large.sum, 11 * ln2 + ln4);  // the black row takes no part
    EXPECT_EQ(std::vector<double>(large.sino.begin() + 12, large.sino.end()),
              std::vector<double>(large.sino.begin(), large.sino.begin() + 12));
    EXPECT_EQ(large.out, "Warning \t  q003.img\t black\n");

    // Baseline of 12 values: pairs (k, 11 - k) for k < 10 take pixels 0, 1,
    // 10 and 11 once and pixels 2 to 9 twice.
    const Expected block = Reference(s, Prog::kBlock, 0);
    // The 20 values taken hold pixel 11's ln4 once and ln2 in the other 19.
    const double b = (19 * ln2 + ln4) / 20.0;
    EXPECT_NEAR(block.sino[0], ln2 - b, 1e-15);
    EXPECT_NEAR(block.sino[11], ln4 - b, 1e-15);
    // The black row takes the mean of the one good row, after its baseline correction.
    EXPECT_EQ(block.sino[12], block.sino[0]);  // the mean of the one good row

    const Expected stream = Reference(s, Prog::kStream, 0);
    EXPECT_NEAR(stream.sino[0], ln2 - b, 1e-15);
    // The stream program zeroes the black row rather than replacing it, and the baseline of zeros
    // stays zero.
    EXPECT_EQ(std::vector<double>(stream.sino.begin() + 12, stream.sino.end()),
              std::vector<double>(12, 0.0));
    EXPECT_EQ(stream.out, "Warning \t  q003.img\tare are\n");

    // Blanked by blackarea: zeros and a TA of 0.
    const Expected blank = Reference(s, Prog::kStream, 1);
    // Blackarea 1 zeroes row 0; row 1 is black, so the whole sinogram is zeros.
    EXPECT_EQ(blank.sino, std::vector<double>(24, 0.0));
    EXPECT_EQ(blank.sum, 0.0);
}

// ---- blackarea --------------------------------------------------------------

class SinogramBlackarea : public testing::TestWithParam<int> {};

// The scan has a black row (row 1) and rows 0..3 in two intervals of two.
TEST_P(SinogramBlackarea, BlanksTheLeadingRowsAcrossIntervals)
{
    Scan s = OneBlackPixelScan();
    AddCentreImages(s);
    e2e::ScanDir dir;
    WriteScan(dir, s);
    // Each value runs the whole scan through the stream program; -1 blanks nothing and 100 blanks
    // every row.
    ExpectCompleteRun(dir, s, Prog::kStream, GetParam());
}

INSTANTIATE_TEST_SUITE_P(E2eSinogram, SinogramBlackarea, testing::Values(0, 1, 3, 4, 100, -1),
                         [](const testing::TestParamInfo<int>& info) {
                             // Names such as Rows3 and Negative1, since a test name cannot hold a
                             // minus sign.
                             return info.param < 0 ? "Negative" + std::to_string(-info.param)
                                                   : "Rows" + std::to_string(info.param);
                         });

TEST(E2eSinogramReference, BlackareaThreeBlanksTheFirstRowOfTheSecondInterval)
{
    const Scan s = PlainScan();
    const Expected e = Reference(s, Prog::kStream, 3);
    ASSERT_EQ(e.sino.size(), 4u * 12u);
    // Rows 0 and 1 fill the first interval and row 2 opens the second, so the first 36 values are
    // zero.
    for (size_t i = 0; i < 3 * 12; ++i) {
        EXPECT_EQ(e.sino[i], 0.0) << i;
    }
    // Row 3, from image 6, is neither blanked nor black.
    EXPECT_NE(e.sino[3 * 12], 0.0);
}

// ---- a failed image read inside the walk --------------------------------------

enum class Damage { kMissing, kBadMagic, kShortRow, kWider };

// Writes image `number` of the scan damaged as asked: a short row keeps the
// first 5 pixels of the layer's row.
void WriteDamaged(const e2e::ScanDir& dir, const Scan& s, int number, Damage damage)
{
    const std::string name = ImageName(number, Total(s));
    // A copy, so widening it leaves the scan untouched.
    std::vector<uint16_t> row = s.images.at(number);
    switch (damage) {
    case Damage::kMissing:
        // Removes the file WriteScan already wrote.
        dir.Remove(name);
        return;
    case Damage::kBadMagic: {
        scanwriter::HipicImage image = ImageOf(s, number, row);
        // Only the first two magic bytes change; the rest of the image is unchanged.
        image.magic[0] = 'M';
        image.magic[1] = 'I';
        dir.WriteImage(name, image);
        return;
    }
    case Damage::kShortRow: {
        const scanwriter::HipicImage image = ImageOf(s, number, row);
        std::vector<uint8_t> bytes = scanwriter::EncodeHipic(image);
        const size_t kept_pixels = static_cast<size_t>(s.layer) * row.size() + 5;
        // Keeps the 64 bytes and the comment before the pixels, the rows before the layer whole,
        // and 5 pixels of the layer row at 2 bytes each. With layer 1, width 12 and the
        // 8-character comment, 64 + 8 + 17 * 2 = 106 bytes.
        bytes.resize(64 + image.comment.size() + kept_pixels * 2);
        dir.WriteBytes(name, bytes);
        return;
    }
    case Damage::kWider:
        // All rows of the image become 13 wide, one more than the dark image.
        row.push_back(row.back());
        dir.WriteImage(name, ImageOf(s, number, row));
        return;
    }
}

struct WalkFailure {
    const char* name;
    Prog p;
    bool empty_interval;  // I0 images 1, 4, 5, 8 instead of 1, 4, 7
    // Number of the damaged image.
    int image;
    Damage damage;
    const char* reader_out;  // the reader's standard output, then the run's end
    const char* reader_err;
    const char* end;         // "something wrong -- ..." with no line end
    // When empty, standard error is expected to end after the reader's lines, with no advice.
    std::string problem = "";  // what the plain-words lines say of the image, if anything
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WalkFailure& c, std::ostream* os)
{
    *os << c.name;
}

// Each case names the program, scan, damaged image and kind of damage, with the exact text
// expected. Messages differ by program for the same damage.
const WalkFailure kWalkFailures[] = {
    {"StreamMissingShot", Prog::kStream, false, 5, Damage::kMissing,
     "can not open q005.img for input\n", "", "something wrong -- return value is -10(II01)",
     e2e::CannotOpen("No such file or directory")},
    {"StreamLaterI0BadMagic", Prog::kStream, false, 7, Damage::kBadMagic, "",
     "This is not HiPIc image file.\nFile name = q007.img\n",
     "something wrong -- return value is -11(II02)"},
    {"StreamFirstI0ShortRow", Prog::kStream, false, 1, Damage::kShortRow, "",
     " Error reading q001.img at 1 (5)\nFile name = q001.img\n",
     "something wrong -- return value is 2(II01)", e2e::PastEnd(1, 1)},
    {"StreamShotOfOtherWidth", Prog::kStream, false, 5, Damage::kWider, "",
     "Image q005.img is 13 pixels wide, the dark image 12.\n",
     "something wrong -- return value is -20(II01)"},
    {"StreamLaterI0OfEmptyInterval", Prog::kStream, true, 5, Damage::kMissing,
     "can not open q005.img for input\n", "", "something wrong -- return value is -10(II02)",
     e2e::CannotOpen("No such file or directory")},
    {"BlockShotShortRow", Prog::kBlock, false, 5, Damage::kShortRow, "",
     " Error reading 4 at 1 (5)\nFile name = 4\n", "something wrong -- return value is -7(II01)",
     e2e::PastEnd(1, 1)},
    {"BlockLaterI0BadMagic", Prog::kBlock, false, 7, Damage::kBadMagic, "",
     "This is not HiPIc image file.\nFile name = 6\n",
     "something wrong -- return value is -3(II02)"},
    {"BlockLaterI0OfOtherWidth", Prog::kBlock, false, 4, Damage::kWider, "",
     "Image q004.img is 13 pixels wide, the dark image 12.\n",
     "something wrong -- return value is -20(II02)"},
    {"BlockEarlierI0OfEmptyInterval", Prog::kBlock, true, 4, Damage::kBadMagic, "",
     "This is not HiPIc image file.\nFile name = 3\n",
     "something wrong -- return value is -3(II02)"},
    {"LargeMissingShot", Prog::kLarge, false, 5, Damage::kMissing,
     "can not open q005.img for input\n", "", "something wrong -- return value is -10(II01)",
     e2e::CannotOpen("No such file or directory")},
    {"LargeLaterI0ShortRow", Prog::kLarge, false, 7, Damage::kShortRow, "",
     " Error reading q007.img at 1 (5)\nFile name = q007.img\n",
     "something wrong -- return value is 2(II02)", e2e::PastEnd(1, 1)},
    {"LargeShotOfOtherWidth", Prog::kLarge, false, 3, Damage::kWider, "",
     "Image q003.img is 13 pixels wide, the dark image 12.\n",
     "something wrong -- return value is -20(II01)"},
};

// Rows the walk completes before it first reads image `failing`.
int RowsBefore(const Scan& s, int failing)
{
    // Counts rows of intervals that end before the failing image is read. An interval reads both
    // its I0 images before its shots.
    const std::vector<int> i0 = I0List(s);
    int rows = 0;
    for (size_t j = 0; j + 1 < i0.size(); ++j) {
        if (i0[j] == failing || i0[j + 1] == failing) {
            // A failing I0 stops the walk before any shot of its interval. In the plain scan a
            // failing image 7 gives 2 rows, and image 1 gives 0.
            return rows;
        }
        for (int k = i0[j] + 1; k < i0[j + 1]; ++k) {
            if (k == failing) {
                return rows;
            }
            ++rows;
        }
    }
    return rows;
}

class SinogramWalkReadFailure : public testing::TestWithParam<WalkFailure> {};

TEST_P(SinogramWalkReadFailure, EndsTheRunAndKeepsAnEarlierSummary)
{
    const WalkFailure& c = GetParam();
    Scan s = c.empty_interval ? MakeScan(12, 3, 1, {1, 4, 5, 8}, 8) : PlainScan();
    AddCentreImages(s);
    const Expected e = Reference(s, c.p, 0);
    e2e::ScanDir dir;
    WriteScan(dir, s);
    WriteDamaged(dir, s, c.image, c.damage);
    // A pre-existing sino.tmp that a failed run must leave as it was.
    const std::string earlier = "earlier run\n3\n0007\n";
    dir.WriteText("sino.tmp", earlier);

    const e2e::RunResult r = RunOn(dir, s, c.p, 0);
    // Every failure in the walk ends the run with status 255.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, LayerLine(s, c.p) + c.reader_out + c.end);
    const std::string advice =
        c.problem.empty()
            ? ""
            : e2e::WalkAdvice(NameOf(c.p), ImageName(c.image, Total(s)), c.problem, s.layer);
    EXPECT_EQ(r.err, CountsLine(s) + c.reader_err + advice);
    EXPECT_EQ(dir.ReadText("sino.tmp"), earlier);
    if (c.p == Prog::kStream) {
        // The stream program writes rows as it goes, so the sinogram holds exactly the rows
        // finished before the failure. Both scans used here are 12 wide, as the factor assumes.
        const size_t values = static_cast<size_t>(RowsBefore(s, c.image)) * 12;
        EXPECT_EQ(dir.Read("s0001.sin"),
                  e2e::DoubleBytes(std::vector<double>(e.sino.begin(), e.sino.begin() + values)));
    } else {
        // Block and large write no sinogram when the walk fails.
        EXPECT_FALSE(dir.Exists("s0001.sin"));
    }
}

INSTANTIATE_TEST_SUITE_P(E2eSinogram, SinogramWalkReadFailure, testing::ValuesIn(kWalkFailures),
                         [](const testing::TestParamInfo<WalkFailure>& info) {
                             return std::string(info.param.name);
                         });

// ---- output files that cannot be written --------------------------------------

enum class Blocked {
    kSinoDirectory,  // a directory named s0001.sin
    kSinoFull,       // s0001.sin -> /dev/full: written through by sinostream, replaced by the others
    kTmpDirectory,   // a directory named sino.tmp
    kTmpFull,        // sino.tmp -> /dev/full, likewise
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(Blocked b, std::ostream* os)
{
    *os << "blocked output " << static_cast<int>(b);
}

// Indexed by the enum's value, so the order must follow Blocked.
const char* const kBlockedNames[] = {"SinoDirectory", "SinoDevFull", "TmpDirectory",
                                     "TmpDevFull"};

class SinogramBlockedOutput : public testing::TestWithParam<std::tuple<Blocked, Prog>> {};

// sinoblock and sinolarge put a complete file under the name: a link there is
// replaced, not followed, and the run completes; the device is untouched.
void ExpectLinkReplaced(const e2e::ScanDir& dir, const Scan& s, Prog p, const std::string& name)
{
    // The run completes as if nothing blocked the name.
    ExpectCompleteRun(dir, s, p, 0);
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File(name)));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File(name)));
    // The link's target is still the device after the run.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_P(SinogramBlockedOutput, FailsWithStatusOne)
{
    const auto [blocked, p] = GetParam();
    // Row 1 is black, so that the warning shows whether the walk ran.
    Scan s = OneBlackPixelScan();
    AddCentreImages(s);
    const Expected e = Reference(s, p, 0);
    const Stats st = StatsOf(e, ShotCount(s));
    e2e::ScanDir dir;
    WriteScan(dir, s);
    const std::string earlier = "earlier run\n";
    const std::string counts = CountsLine(s);
    const std::string layer = LayerLine(s, p);

    if (blocked == Blocked::kSinoDirectory || blocked == Blocked::kSinoFull) {
        // sino.tmp is pre-written so the test can check that a failed sinogram leaves it
        // unchanged.
        dir.WriteText("sino.tmp", earlier);
        if (blocked == Blocked::kSinoDirectory) {
            std::filesystem::create_directory(dir.File("s0001.sin"));
            // sinostream opens the file before any image: a missing one goes unnoticed.
            if (p == Prog::kStream) {
                // If the walk ran, this missing image would end the run with another message, so
                // the expected output also shows the walk never started.
                dir.Remove("q005.img");
            }
        } else {
            ASSERT_EQ(symlink("/dev/full", dir.File("s0001.sin").c_str()), 0);
            if (p != Prog::kStream) {
                ExpectLinkReplaced(dir, s, p, "s0001.sin");
                return;
            }
        }
        const e2e::RunResult r = RunOn(dir, s, p, 0);
        EXPECT_EQ(r.status, 1);
        if (blocked == Blocked::kSinoDirectory) {
            // The stream program fails before the walk and prints no black-row warning; the others
            // fail after it.
            const std::string walked = p == Prog::kStream ? "" : e.out;
            EXPECT_EQ(r.out, layer + walked +
                                 "failed to open s0001.sin for output\n"
                                 "something wrong in StoreProjection (-10)\n");
            EXPECT_EQ(r.err, counts + e2e::OutputAdvice(NameOf(p), "s0001.sin", "Is a directory", 1,
                                                        e2e::DirectoryRemedy("s0001.sin")));
        } else {
            // Only the stream program reaches this line here. It writes through the link, so the
            // walk's warnings come first and the write then fails on the device.
            EXPECT_EQ(r.out, layer + e.out + "something wrong in StoreProjection (2)\n");
            EXPECT_EQ(r.err, counts + " Error writing data to s0001.sin at 1\n" +
                                 e2e::OutputAdvice(NameOf(p), "s0001.sin", "No space left on device",
                                                   1, e2e::FreeSpaceRemedy(), true));
        }
        EXPECT_EQ(dir.ReadText("sino.tmp"), earlier);
        return;
    }

    if (blocked == Blocked::kTmpDirectory) {
        // The sinogram name is free in this branch, so the sinogram is expected whole below.
        std::filesystem::create_directory(dir.File("sino.tmp"));
    } else {
        ASSERT_EQ(symlink("/dev/full", dir.File("sino.tmp").c_str()), 0);
        if (p != Prog::kStream) {
            ExpectLinkReplaced(dir, s, p, "sino.tmp");
            return;
        }
    }
    const e2e::RunResult r = RunOn(dir, s, p, 0);
    EXPECT_EQ(r.status, 1);
    if (blocked == Blocked::kTmpDirectory) {
        // The walk and statistics finish before sino.tmp is opened, so its failure comes after all
        // of their output.
        EXPECT_EQ(r.out, layer + e.out + "can not open sino.tmp for output\n");
        ExpectTimedErr(r.err, counts + e.walk_err + StatsErr(st),
                       e2e::OutputAdvice(NameOf(p), "sino.tmp", "Is a directory", 1,
                                         e2e::DirectoryRemedy("sino.tmp")));
        // The directory standing in sino.tmp's place is left in place.
        EXPECT_TRUE(std::filesystem::is_directory(dir.File("sino.tmp")));
    } else {
        EXPECT_EQ(r.out, layer + e.out);
        ExpectTimedErr(r.err, counts + e.walk_err + StatsErr(st),
                       " Error writing data to sino.tmp\n" +
                           e2e::OutputAdvice(NameOf(p), "sino.tmp", "No space left on device", 1,
                                             e2e::FreeSpaceRemedy(), true));
    }
    // A blocked sino.tmp still leaves a complete sinogram.
    EXPECT_EQ(dir.Read("s0001.sin"), e2e::DoubleBytes(e.sino));
}

INSTANTIATE_TEST_SUITE_P(
    E2eSinogram, SinogramBlockedOutput,
    testing::Combine(testing::Values(Blocked::kSinoDirectory, Blocked::kSinoFull,
                                     Blocked::kTmpDirectory, Blocked::kTmpFull),
                     testing::Values(Prog::kStream, Prog::kBlock, Prog::kLarge)),
    [](const testing::TestParamInfo<SinogramBlockedOutput::ParamType>& info) {
        // Test names read as the blocked-output name, an underscore and the program name.
        return std::string(kBlockedNames[static_cast<int>(std::get<0>(info.param))]) + "_" +
               NameOf(std::get<1>(info.param));
    });

}  // namespace
