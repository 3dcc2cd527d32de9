// makescan: the scans it writes (layout, names, geometry, determinism), that
// the programs take them and find the rotation axis, and its option checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

using e2e::RunResult;
using e2e::ScanDir;

// Runs makescan in `cwd` to write the scan into `target`.
RunResult MakeScanFrom(const std::string& cwd, const std::string& target,
                       const std::vector<std::string>& options)
{
    std::vector<std::string> args = {target};
    args.insert(args.end(), options.begin(), options.end());
    return e2e::Run(cwd, "makescan", args);
}

RunResult MakeScan(const std::string& dir, const std::vector<std::string>& options)
{
    return MakeScanFrom(dir, dir, options);
}

// A HiPic file decoded from its bytes.
struct Hipic {
    std::string magic;
    int comment_length = 0;
    int width = 0;
    std::string comment;
    std::vector<int> pixels;
};

int Int16At(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<int16_t>(static_cast<uint16_t>(b[at] | (b[at + 1] << 8)));
}

Hipic Decode(const std::vector<uint8_t>& b)
{
    Hipic h;
    if (b.size() < 64) {
        return h;
    }
    h.magic = std::string(b.begin(), b.begin() + 2);
    h.comment_length = Int16At(b, 2);
    h.width = Int16At(b, 4);
    const size_t start = 64 + static_cast<size_t>(std::max(h.comment_length, 0));
    if (start > b.size()) {
        return h;
    }
    h.comment.assign(b.begin() + 64, b.begin() + static_cast<long>(start));
    for (size_t at = start; at + 1 < b.size(); at += 2) {
        h.pixels.push_back(b[at] | (b[at + 1] << 8));
    }
    return h;
}

Hipic ReadImage(const ScanDir& dir, const std::string& name)
{
    auto bytes = dir.Read(name);
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes ? Decode(*bytes) : Hipic{};
}

std::vector<int> Row(const Hipic& h, int row)
{
    return std::vector<int>(h.pixels.begin() + row * h.width,
                            h.pixels.begin() + (row + 1) * h.width);
}

std::vector<scanwriter::LogLine> ParseLog(const std::string& text)
{
    std::vector<scanwriter::LogLine> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        scanwriter::LogLine l{};
        char tail = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "%d %lf %lf %d%c", &l.number, &l.coord, &l.second,
                              &l.flag, &tail),
                  4)
            << "log line \"" << line << "\"";
        lines.push_back(l);
        at = end + 1;
    }
    return lines;
}

std::string Name(const std::string& head, int n, bool wide)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, wide ? "%s%04d.img" : "%s%03d.img", head.c_str(), n);
    return buf;
}

// The dark image and the images the centre estimate reads: 1 and 2 (open
// beam, 0 degrees), total-1 and total (open beam, 180 degrees).
struct CentrePair {
    Hipic dark, p1, p2, q1, q2;
};

CentrePair ReadCentrePair(const ScanDir& dir, int total)
{
    return {ReadImage(dir, "dark.img"), ReadImage(dir, Name("q", 1, false)),
            ReadImage(dir, Name("q", 2, false)), ReadImage(dir, Name("q", total - 1, false)),
            ReadImage(dir, Name("q", total, false))};
}

std::string Line(const std::string& text, int k)
{
    size_t at = 0;
    for (int i = 1; i < k; ++i) {
        at = text.find('\n', at);
        if (at == std::string::npos) {
            return "";
        }
        ++at;
    }
    return text.substr(at, text.find('\n', at) - at);
}

// ---------------------------------------------------------------------------
// Layout: the log, the image numbers, the two images after the log.

struct LayoutCase {
    const char* label;
    int shots;
    int i0_every;
    int width;
    int rows;
    int comment_length;
    std::string head;
    std::string dark;
    std::vector<int> i0_images;  // derived by hand from shots and i0_every
    const char* axis_text;       // (width - 1) / 2, as the summary prints it
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.label;
}

class MakescanLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MakescanLayout, LogImagesAndExtraPairMatchTheRequestedSeries)
{
    const LayoutCase& c = GetParam();
    ScanDir dir;
    const RunResult r = MakeScan(
        dir.path(), {"--shots", std::to_string(c.shots), "--i0-every", std::to_string(c.i0_every),
                     "--width", std::to_string(c.width), "--rows", std::to_string(c.rows),
                     "--comment-length", std::to_string(c.comment_length), "--head", c.head,
                     "--dark", c.dark});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const int last = c.i0_images.back();
    const int total = last + 2;
    const int ni0 = static_cast<int>(c.i0_images.size());
    EXPECT_EQ(r.out, "makescan: " + dir.path() + ": width " + std::to_string(c.width) +
                         ", rows " + std::to_string(c.rows) + ", " + std::to_string(c.shots) +
                         " shots, " + std::to_string(ni0) + " I0 images, total " +
                         std::to_string(total) + ", axis at " + c.axis_text + " pixels\n");

    // The log: line k describes image k, from 1 to the last I0 image.
    auto log_text = dir.ReadText("output.log");
    ASSERT_TRUE(log_text.has_value());
    const auto log = ParseLog(*log_text);
    ASSERT_EQ(static_cast<int>(log.size()), last);
    const std::set<int> i0(c.i0_images.begin(), c.i0_images.end());
    int shot = 0;
    for (int k = 1; k <= last; ++k) {
        const auto& l = log[static_cast<size_t>(k - 1)];
        EXPECT_EQ(l.number, k);
        EXPECT_EQ(l.coord, static_cast<double>(k)) << "image " << k;
        if (i0.count(k)) {
            EXPECT_EQ(l.flag, 0) << "image " << k;
        } else {
            EXPECT_EQ(l.flag, 1) << "image " << k;
            // Shot m of N at 180 m / N degrees, printed with six decimals.
            EXPECT_NEAR(l.second, 180.0 * shot / c.shots, 5e-7) << "image " << k;
            ++shot;
        }
    }
    EXPECT_EQ(shot, c.shots);

    // Images 1..total and the dark image, nothing beyond total.
    for (int n = 1; n <= total; ++n) {
        const Hipic h = ReadImage(dir, Name(c.head, n, false));
        EXPECT_EQ(h.magic, "IM") << n;
        EXPECT_EQ(h.width, c.width) << n;
        EXPECT_EQ(h.comment_length, c.comment_length) << n;
        EXPECT_EQ(static_cast<int>(h.comment.size()), c.comment_length) << n;
        for (char ch : h.comment) {
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << "image " << n << " comment byte " << int(ch);
        }
        EXPECT_EQ(h.pixels.size(), static_cast<size_t>(c.width) * c.rows) << n;
    }
    EXPECT_FALSE(dir.Exists(Name(c.head, total + 1, false)));
    const Hipic dark = ReadImage(dir, c.dark);
    EXPECT_EQ(dark.width, c.width);
    EXPECT_EQ(dark.pixels.size(), static_cast<size_t>(c.width) * c.rows);

    // Every pixel of every image lies above the dark image and within range.
    for (int n = 1; n <= total; ++n) {
        const Hipic h = ReadImage(dir, Name(c.head, n, false));
        for (size_t p = 0; p < h.pixels.size() && p < dark.pixels.size(); ++p) {
            EXPECT_GT(h.pixels[p], dark.pixels[p]) << "image " << n << " pixel " << p;
            EXPECT_LE(h.pixels[p], 65000);
        }
    }

    // The programs read the series under the custom names.
    const RunResult large = dir.Run("sinolarge", {"0", c.head, c.dark});
    EXPECT_EQ(large.status, 0) << large.out << large.err;
    auto summary = dir.ReadText("sino.tmp");
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(Line(*summary, 1), std::to_string(c.width));
    EXPECT_EQ(Line(*summary, 2), std::to_string(c.shots));
    EXPECT_EQ(large.err.find(" nshot = " + std::to_string(c.shots) + ", NI0 = " +
                             std::to_string(ni0) + ", total = " + std::to_string(total) + " \n"),
              0u)
        << large.err;
}

INSTANTIATE_TEST_SUITE_P(
    Series, MakescanLayout,
    ::testing::Values(
        // 1 I0, 2-4, 5 I0, 6-8, 9 I0, 10-12, 13 I0, 14, 15 I0.
        LayoutCase{"ShortLastBlock", 10, 3, 20, 3, 0, "scan_", "d.img", {1, 5, 9, 13, 15}, "9.5"},
        // 1 I0, 2-5, 6 I0, 7-10, 11 I0, 12-15, 16 I0.
        LayoutCase{"FullBlocks", 12, 4, 31, 2, 100, "q", "dark.img", {1, 6, 11, 16}, "15"},
        // 1 I0, 2, 3 I0.
        LayoutCase{"OneShot", 1, 20, 16, 1, 7, "p", "black.img", {1, 3}, "7.5"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// File names switch to four digits when total reaches 1000.

struct NamingCase {
    int shots;  // one block: images 1 (I0), 2..shots+1, shots+2 (I0); total = shots + 4
    int total;
    bool wide;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const NamingCase& c, std::ostream* os)
{
    *os << c.shots << " shots, total " << c.total;
}

class MakescanNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(MakescanNaming, DigitsFollowTheTotal)
{
    const NamingCase& c = GetParam();
    ScanDir dir;
    const RunResult r = MakeScan(dir.path(), {"--shots", std::to_string(c.shots), "--i0-every",
                                              "30010", "--width", "4", "--rows", "1"});
    ASSERT_EQ(r.status, 0) << r.err;

    auto log_text = dir.ReadText("output.log");
    ASSERT_TRUE(log_text.has_value());
    const auto log = ParseLog(*log_text);
    ASSERT_EQ(static_cast<int>(log.size()), c.total - 2);
    EXPECT_EQ(log.back().number, c.total - 2);
    EXPECT_EQ(log.back().flag, 0);

    for (int n : {1, 2, c.total - 2, c.total - 1, c.total}) {
        EXPECT_TRUE(dir.Exists(Name("q", n, c.wide))) << Name("q", n, c.wide);
        // From 1000 on both patterns give the same name.
        if (n < 1000) {
            EXPECT_FALSE(dir.Exists(Name("q", n, !c.wide))) << Name("q", n, !c.wide);
        }
    }
    EXPECT_FALSE(dir.Exists(Name("q", c.total + 1, c.wide)));

    // sinolarge builds the same names from the log's total.
    const RunResult large = dir.Run("sinolarge", {"0"});
    EXPECT_EQ(large.status, 0) << large.out << large.err;
    EXPECT_EQ(large.err.find(" nshot = " + std::to_string(c.shots) +
                             ", NI0 = 2, total = " + std::to_string(c.total) + " \n"),
              0u)
        << large.err;
}

INSTANTIATE_TEST_SUITE_P(Boundaries, MakescanNaming,
                         ::testing::Values(NamingCase{995, 999, false},
                                           NamingCase{996, 1000, true},
                                           NamingCase{30006, 30010, true}),
                         [](const auto& info) { return "Total" + std::to_string(info.param.total); });

// ---------------------------------------------------------------------------
// Geometry: the axis sits where --axis-offset puts it.

class MakescanAxis : public ::testing::TestWithParam<double> {};

constexpr int kAxisWidth = 200;
constexpr int kAxisRows = 4;
constexpr int kAxisShots = 180;

TEST_P(MakescanAxis, ProgramsEstimateTheCentreWithinOnePixel)
{
    const double offset = GetParam();
    const double axis = (kAxisWidth - 1) * 0.5 + offset;
    ScanDir dir;
    const RunResult r = MakeScan(dir.path(), {"--width", std::to_string(kAxisWidth), "--rows",
                                              std::to_string(kAxisRows), "--axis-offset",
                                              std::to_string(offset)});
    ASSERT_EQ(r.status, 0) << r.err;

    for (const char* program : {"sinoblock", "sinolarge"}) {
        for (int layer : {0, 2}) {
            dir.Remove("sino.tmp");
            const RunResult run = dir.Run(program, {std::to_string(layer)});
            ASSERT_EQ(run.status, 0) << program << "\n" << run.out << run.err;
            // No black rows: no warning on standard output.
            EXPECT_EQ(run.out.find("Warning"), std::string::npos) << program << run.out;
            auto summary = dir.ReadText("sino.tmp");
            ASSERT_TRUE(summary.has_value()) << program;
            const double centre = std::stod(Line(*summary, 4));
            EXPECT_NEAR(centre, axis, 1.0) << program << " layer " << layer;
        }
    }
}

// ln((P - D) / (I0 - D)) of images (1, 2) and (total-1, total): the second
// is the first mirrored about the axis, and not about the row centre.
TEST_P(MakescanAxis, ViewAt180DegreesMirrorsViewAt0AboutTheAxis)
{
    const double offset = GetParam();
    const int twice_axis = static_cast<int>(std::lround(2.0 * ((kAxisWidth - 1) * 0.5 + offset)));
    ScanDir dir;
    ASSERT_EQ(MakeScan(dir.path(), {"--width", std::to_string(kAxisWidth), "--rows",
                                    std::to_string(kAxisRows), "--axis-offset",
                                    std::to_string(offset)})
                  .status,
              0);
    // 180 shots, an I0 image every 20: 10 I0 images, last 190, total 192.
    const int total = 192;
    const auto& [dark, p1, p2, q1, q2] = ReadCentrePair(dir, total);
    for (int row = 0; row < kAxisRows; ++row) {
        const auto d = Row(dark, row);
        const auto a1 = Row(p1, row), a2 = Row(p2, row), b1 = Row(q1, row), b2 = Row(q2, row);
        std::vector<double> start(kAxisWidth), end(kAxisWidth);
        for (int i = 0; i < kAxisWidth; ++i) {
            start[i] = std::log(double(a2[i] - d[i]) / double(a1[i] - d[i]));
            end[i] = std::log(double(b2[i] - d[i]) / double(b1[i] - d[i]));
        }
        // The object absorbs: the profile dips well below 0 somewhere.
        EXPECT_LT(*std::min_element(start.begin(), start.end()), -0.5) << "row " << row;
        auto mirror_rms = [&](int twice_centre) {
            double s = 0.0;
            int count = 0;
            for (int i = 0; i < kAxisWidth; ++i) {
                const int j = twice_centre - i;
                if (j >= 0 && j < kAxisWidth) {
                    s += (start[i] - end[j]) * (start[i] - end[j]);
                    ++count;
                }
            }
            return std::sqrt(s / count);
        };
        const double at_axis = mirror_rms(twice_axis);
        const double at_row_centre = mirror_rms(kAxisWidth - 1);
        // Noise alone, about 0.02 at these counts, at the axis; the object's
        // structure about the row centre.
        EXPECT_LT(at_axis, 0.04) << "row " << row;
        EXPECT_GT(at_row_centre, 5 * at_axis) << "row " << row;
    }
}

// The whole object stays in view at every angle: the rows' ends see the open
// beam only, and every row absorbs the same in total (parallel beam).
TEST_P(MakescanAxis, ObjectStaysInViewAndOpenBeamIsFlatFielded)
{
    ScanDir dir;
    ASSERT_EQ(MakeScan(dir.path(), {"--width", std::to_string(kAxisWidth), "--rows",
                                    std::to_string(kAxisRows), "--axis-offset",
                                    std::to_string(GetParam())})
                  .status,
              0);
    // sinolarge keeps each row's baseline, so the open beam must come out as 0.
    const RunResult run = dir.Run("sinolarge", {"1"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto bytes = dir.Read("s0001.sin");
    ASSERT_TRUE(bytes.has_value());
    const auto v = e2e::BytesToDoubles(*bytes);
    ASSERT_EQ(v.size(), static_cast<size_t>(kAxisShots) * kAxisWidth);
    std::vector<double> sums(kAxisShots, 0.0);
    double mean = 0.0;
    for (int r = 0; r < kAxisShots; ++r) {
        for (int i = 0; i < kAxisWidth; ++i) {
            const double x = v[static_cast<size_t>(r) * kAxisWidth + i];
            sums[r] += x;
            if (i < 5 || i >= kAxisWidth - 5) {
                EXPECT_LT(std::fabs(x), 0.06) << "row " << r << " pixel " << i;
            }
        }
        mean += sums[r] / kAxisShots;
    }
    EXPECT_GT(mean, 10.0);
    for (int r = 0; r < kAxisShots; ++r) {
        EXPECT_NEAR(sums[r], mean, 0.02 * mean) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, MakescanAxis, ::testing::Values(5.0, -7.5),
                         [](const auto& info) {
                             return info.param < 0 ? std::string("Minus7p5") : std::string("Plus5");
                         });

// ---------------------------------------------------------------------------
// A tilted axis: every row has its own axis position, printed with
// --print-axis, and the view at 180 degrees mirrors the one at 0 about it.

struct TiltCase {
    const char* label;
    int width;
    int rows;
    double offset;  // axis of row 0 from the row centre, pixels
    double tilt;    // pixels per row
    int empty_row;  // -1: none
};

void PrintTo(const TiltCase& c, std::ostream* os)
{
    *os << c.label;
}

class MakescanTilt : public ::testing::TestWithParam<TiltCase> {};

// Attenuation ln((I0 - D) / (P - D)) of one row of an image pair.
std::vector<double> Attenuation(const std::vector<int>& open, const std::vector<int>& shot,
                                const std::vector<int>& dark)
{
    std::vector<double> a(open.size());
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = std::log(double(open[i] - dark[i]) / double(shot[i] - dark[i]));
    }
    return a;
}

// First moment of the profile about `about`, over pixels within `reach` of
// it: a parallel beam at 0 and at 180 degrees puts the object's centre of
// mass at axis + m and axis - m, so the two moments average to the axis.
double Centroid(const std::vector<double>& a, double about, double reach)
{
    double mass = 0.0;
    double moment = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::fabs(double(i) - about) <= reach) {
            mass += a[i];
            moment += a[i] * double(i);
        }
    }
    return moment / mass;
}

TEST_P(MakescanTilt, PrintsEachRowsAxisAndMirrorsEachRowAboutIt)
{
    const TiltCase& c = GetParam();
    ScanDir dir;
    std::vector<std::string> options = {
        "--width", std::to_string(c.width), "--rows", std::to_string(c.rows), "--shots", "20",
        "--axis-offset", e2e::Format("%.17g", c.offset), "--axis-tilt",
        e2e::Format("%.17g", c.tilt), "--print-axis"};
    if (c.empty_row >= 0) {
        options.insert(options.end(), {"--empty-row", std::to_string(c.empty_row)});
    }
    const RunResult r = MakeScan(dir.path(), options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::vector<double> axis;
    std::string expected = e2e::Format(
        "makescan: %s: width %d, rows %d, 20 shots, 2 I0 images, total 24, axis at %g pixels",
        dir.path().c_str(), c.width, c.rows, (c.width - 1) * 0.5 + c.offset);
    if (c.tilt != 0.0) {
        expected += e2e::Format(" in row 0, tilting %g pixels per row", c.tilt);
    }
    expected += "\n";
    for (int row = 0; row < c.rows; ++row) {
        axis.push_back((c.width - 1) * 0.5 + c.offset + c.tilt * row);
        expected += e2e::Format("row %d axis %.6f\n", row, axis.back());
    }
    EXPECT_EQ(r.out, expected);

    // 20 shots, one block: images 1 (I0), 2..21, 22 (I0); total 24.
    const int total = 24;
    const auto& [dark, p1, p2, q1, q2] = ReadCentrePair(dir, total);
    // The object radius: 0.85 of the least room on either side over the rows.
    double room = (c.width - 1) * 0.5;
    for (double a : axis) {
        room = std::min({room, a, (c.width - 1) - a});
    }
    const double radius = 0.85 * room;
    for (int row = 0; row < c.rows; ++row) {
        const auto d = Row(dark, row);
        const auto start = Attenuation(Row(p1, row), Row(p2, row), d);
        const auto end = Attenuation(Row(q1, row), Row(q2, row), d);
        const double a = axis[static_cast<size_t>(row)];
        if (row == c.empty_row) {
            // Open beam only: nothing stands out of the noise anywhere.
            for (const auto* profile : {&start, &end}) {
                for (int i = 0; i < c.width; ++i) {
                    EXPECT_LT(std::fabs((*profile)[static_cast<size_t>(i)]), 0.05)
                        << "empty row " << row << " pixel " << i;
                }
            }
            continue;
        }
        const double found = 0.5 * (Centroid(start, a, radius + 2) + Centroid(end, a, radius + 2));
        // Noise moves the moments by a few hundredths; rows are 0.5 px or
        // more apart in the tilted cases.
        EXPECT_NEAR(found, a, 0.08) << "row " << row;
        // The object stays in view: the pixels beyond its reach see open beam.
        for (const auto* profile : {&start, &end}) {
            const double peak = *std::max_element(profile->begin(), profile->end());
            EXPECT_GT(peak, 0.4) << "row " << row;
            for (int i = 0; i < c.width; ++i) {
                if (std::fabs(i - a) > radius + 1) {
                    EXPECT_LT(std::fabs((*profile)[static_cast<size_t>(i)]), 0.05)
                        << "row " << row << " pixel " << i;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Axes, MakescanTilt,
    ::testing::Values(TiltCase{"UpFromSubPixelOffset", 64, 5, -3.25, 0.5, -1},
                      // 3/8 of the width off the centre, moving back inwards.
                      TiltCase{"DownFromThreeEighthsOff", 96, 4, 36.0, -0.75, 2},
                      TiltCase{"UntiltedSubPixel", 64, 2, 0.3, 0.0, -1}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Determinism.

std::vector<std::string> Listing(const ScanDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MakescanSeed, SameSeedSameBytesOtherSeedOtherNoise)
{
    const std::vector<std::string> options = {"--width", "40", "--rows", "2",
                                              "--shots", "20", "--axis-offset", "-2.25"};
    auto with_seed = [&](const std::string& seed) {
        auto o = options;
        o.push_back("--seed");
        o.push_back(seed);
        return o;
    };
    ScanDir a, b, c;
    ASSERT_EQ(MakeScan(a.path(), with_seed("7")).status, 0);
    ASSERT_EQ(MakeScan(b.path(), with_seed("7")).status, 0);
    ASSERT_EQ(MakeScan(c.path(), with_seed("8")).status, 0);

    const auto names = Listing(a);
    // 20 shots, I0 every 20: images 1..22, total 24, dark and log.
    ASSERT_EQ(names.size(), 26u);
    EXPECT_EQ(Listing(b), names);
    EXPECT_EQ(Listing(c), names);
    int differing = 0;
    for (const std::string& name : names) {
        EXPECT_EQ(a.Read(name), b.Read(name)) << name;
        if (a.Read(name) != c.Read(name)) {
            ++differing;
        }
    }
    // The log does not depend on the seed; the noise of every image does.
    EXPECT_EQ(a.Read("output.log"), c.Read("output.log"));
    EXPECT_EQ(differing, 25);
}

// ---------------------------------------------------------------------------
// Stripes: a gain on chosen columns in the projections only, or a dead pixel.

// The sinograms of layers 0 and 1 of a scan, as sinobatch makes them in the
// large edition (whose rows keep their baseline, so an unchanged pixel gives
// the same value); false after a failed run.
bool Sinograms(const ScanDir& dir, std::vector<std::vector<double>>& layers)
{
    const RunResult r = dir.Run("sinobatch", {"--edition", "large", "--layers", "0:1", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    layers.clear();
    for (const char* name : {"s0000.sin", "s0001.sin"}) {
        const auto bytes = dir.Read(name);
        if (!bytes) {
            return false;
        }
        layers.push_back(e2e::BytesToDoubles(*bytes));
    }
    return r.status == 0;
}

TEST(MakescanStripes, ColumnsCarryTheirOffsetInTheSinogramAndNothingElseMoves)
{
    const int width = 48;
    const int shots = 40;  // shot k at 4.5 k degrees
    const std::vector<std::string> scan = {"--width", "48", "--rows", "2", "--shots", "40",
                                           "--i0-every", "10", "--seed", "5"};
    std::vector<std::string> striped = scan;
    for (const char* stripe : {"12:0.9", "20-21:1.05:45:90", "30:dead"}) {
        striped.push_back("--stripe");
        striped.push_back(stripe);
    }
    ScanDir plain, with;
    const RunResult p = MakeScan(plain.path(), scan);
    ASSERT_EQ(p.status, 0) << p.err;
    const RunResult r = MakeScan(with.path(), striped);
    ASSERT_EQ(r.status, 0) << r.err;
    // The summary line is the same past the directory: stripes change no geometry.
    EXPECT_EQ(r.out.substr(r.out.find(": width")), p.out.substr(p.out.find(": width")));
    std::vector<std::vector<double>> before, after;
    ASSERT_TRUE(Sinograms(plain, before));
    ASSERT_TRUE(Sinograms(with, after));
    for (size_t layer = 0; layer < 2; ++layer) {
        ASSERT_EQ(after[layer].size(), static_cast<size_t>(width) * shots);
        for (int k = 0; k < shots; ++k) {
            const double degrees = 4.5 * k;
            for (int j = 0; j < width; ++j) {
                const size_t at = static_cast<size_t>(k) * width + j;
                const double offset = after[layer][at] - before[layer][at];
                if (j == 12) {
                    // -ln(0.9), up to the change in the pixel's own noise.
                    EXPECT_NEAR(offset, -std::log(0.9), 0.003) << "shot " << k;
                } else if ((j == 20 || j == 21) && degrees >= 45 && degrees <= 90) {
                    EXPECT_NEAR(offset, -std::log(1.05), 0.003) << "shot " << k;
                } else if (j == 30) {
                    // The same count in open beam and projection: attenuation 0.
                    EXPECT_EQ(after[layer][at], 0.0) << "shot " << k;
                } else {
                    ASSERT_EQ(offset, 0.0) << "layer " << layer << " shot " << k << " column " << j;
                }
            }
        }
    }
}

TEST(MakescanStripes, SameOptionsSameBytes)
{
    const std::vector<std::string> options = {"--width", "30", "--rows", "2", "--shots", "20",
                                              "--stripe", "3-4:0.97:10:100", "--stripe", "7:dead"};
    ScanDir a, b;
    ASSERT_EQ(MakeScan(a.path(), options).status, 0);
    ASSERT_EQ(MakeScan(b.path(), options).status, 0);
    const auto names = Listing(a);
    ASSERT_EQ(Listing(b), names);
    for (const std::string& name : names) {
        EXPECT_EQ(a.Read(name), b.Read(name)) << name;
    }
}

// ---------------------------------------------------------------------------
// Phase contrast: the same object seen at a distance.

TEST(MakescanPhase, EdgesGainBrightFringesAndTheOpenBeamStaysAsWithout)
{
    const int width = 64;
    const int shots = 10;
    // Comments long enough to tell a projection from an open-beam image.
    const std::vector<std::string> scan = {"--width", "64", "--rows", "2", "--shots", "10",
                                           "--i0-every", "5", "--seed", "4",
                                           "--comment-length", "80"};
    std::vector<std::string> phase = scan;
    phase.push_back("--phase");
    ScanDir plain, with, again;
    const RunResult p = MakeScan(plain.path(), scan);
    ASSERT_EQ(p.status, 0) << p.err;
    const RunResult r = MakeScan(with.path(), phase);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(MakeScan(again.path(), phase).status, 0);
    EXPECT_NE(r.out.find("phase contrast of delta/beta 250 at 20 keV, 0.1 m, 5 um pixels"),
              std::string::npos)
        << r.out;
    // The dark image and the open-beam images are those of the plain scan;
    // a shot is not; the same options give the same bytes.
    const auto names = Listing(plain);
    ASSERT_EQ(Listing(with), names);
    for (const std::string& name : names) {
        EXPECT_EQ(with.Read(name), again.Read(name)) << name;
        const Hipic h = name == "output.log" ? Hipic{} : ReadImage(plain, name);
        const bool shot = h.comment.find("projection") != std::string::npos;
        EXPECT_EQ(with.Read(name) == plain.Read(name), !shot) << name;
    }
    std::vector<std::vector<double>> absorption, contrast;
    ASSERT_TRUE(Sinograms(plain, absorption));
    ASSERT_TRUE(Sinograms(with, contrast));
    for (size_t layer = 0; layer < 2; ++layer) {
        ASSERT_EQ(contrast[layer].size(), static_cast<size_t>(width) * shots);
        double lowest_plain = 0.0;
        double lowest_phase = 0.0;
        for (int k = 0; k < shots; ++k) {
            for (int j = 0; j < width; ++j) {
                const size_t at = static_cast<size_t>(k) * width + j;
                lowest_plain = std::min(lowest_plain, absorption[layer][at]);
                lowest_phase = std::min(lowest_phase, contrast[layer][at]);
            }
            // The row ends see the open beam in both, with the same noise.
            for (const int j : {0, width - 1}) {
                const size_t at = static_cast<size_t>(k) * width + j;
                EXPECT_NEAR(contrast[layer][at], absorption[layer][at], 2e-3) << "shot " << k;
            }
        }
        // Without phase contrast no pixel sees more than the open beam but
        // for noise; with it the edges refract light into bright fringes.
        EXPECT_GT(lowest_plain, -0.05) << "layer " << layer;
        EXPECT_LT(lowest_phase, -0.1) << "layer " << layer;
    }
}

// ---------------------------------------------------------------------------
// Zingers: bright spots of a few pixels in every image of the series.

TEST(MakescanZingers, SpotsBrightenAFewPixelsOfEveryImageAndNothingElse)
{
    const std::vector<std::string> scan = {"--width", "48", "--rows", "3", "--shots", "40",
                                           "--i0-every", "10", "--seed", "5",
                                           "--stripe", "30:dead"};
    std::vector<std::string> spotted = scan;
    spotted.insert(spotted.end(), {"--zingers", "4"});
    ScanDir plain, with, again;
    const RunResult p = MakeScan(plain.path(), scan);
    ASSERT_EQ(p.status, 0) << p.err;
    const RunResult r = MakeScan(with.path(), spotted);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(MakeScan(again.path(), spotted).status, 0);
    // The summary line is the same past the directory: spots change no geometry.
    EXPECT_EQ(r.out.substr(r.out.find(": width")), p.out.substr(p.out.find(": width")));
    const auto names = Listing(plain);
    ASSERT_EQ(Listing(with), names);
    int spotted_images = 0;
    for (const std::string& name : names) {
        EXPECT_EQ(with.Read(name), again.Read(name)) << name;
        if (name == "output.log" || name == "dark.img") {
            EXPECT_EQ(with.Read(name), plain.Read(name)) << name;
            continue;
        }
        const Hipic before = ReadImage(plain, name);
        const Hipic after = ReadImage(with, name);
        ASSERT_EQ(after.pixels.size(), before.pixels.size()) << name;
        EXPECT_EQ(after.comment, before.comment) << name;
        int brighter = 0;
        for (size_t at = 0; at < before.pixels.size(); ++at) {
            const int rise = after.pixels[at] - before.pixels[at];
            if (rise == 0) {
                continue;
            }
            ++brighter;
            EXPECT_NE(at % 48, 30u) << name << ": a dead pixel records no light";
            // At least half of 0.1 of the open beam, unless at the ceiling.
            EXPECT_TRUE(rise >= 1100 || after.pixels[at] == 32000)
                << name << " pixel " << at << " rises by " << rise;
            EXPECT_LE(after.pixels[at], 32000) << name;
        }
        // 4 spots of at most 3 pixels; a spot may leave the image or overlap.
        EXPECT_LE(brighter, 12) << name;
        spotted_images += brighter > 0 ? 1 : 0;
    }
    // Images 1 to 48 and 49, 50: shots and open-beam images alike; with 4
    // spots each, hardly one keeps none.
    EXPECT_GE(spotted_images, 45);
}

// ---------------------------------------------------------------------------
// Options.

TEST(MakescanOptions, HelpNamesEveryOptionAndFile)
{
    ScanDir dir;
    const RunResult r = e2e::Run(dir.path(), "makescan", {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* word : {"--width", "--rows", "--shots", "--i0-every", "--axis-offset",
                             "--comment-length", "--head", "--dark", "--seed", "output.log",
                             "total-1", "--axis-tilt", "--print-axis", "--empty-row",
                             "--stripe", "COLUMNS:GAIN:FROM:TO", "dead", "--phase",
                             "--delta-beta", "--energy", "--distance", "--pixel-size",
                             "--zingers"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
    EXPECT_TRUE(Listing(dir).empty());
}

struct BadCase {
    std::vector<std::string> args;  // after DIR
    const char* named;              // must appear in the message
};

// Shows the arguments in test listings instead of dumping the case's bytes.
void PrintTo(const BadCase& c, std::ostream* os)
{
    const char* gap = "";
    for (const std::string& arg : c.args) {
        *os << gap << (arg.empty() ? "''" : arg);
        gap = " ";
    }
}

class MakescanBadOption : public ::testing::TestWithParam<BadCase> {};

TEST_P(MakescanBadOption, ExitsTwoNamingItAndWritesNothing)
{
    const BadCase& c = GetParam();
    ScanDir dir;
    const std::string target = dir.File("scan");
    const RunResult r = MakeScanFrom(dir.path(), target, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(target));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakescanBadOption,
    ::testing::Values(BadCase{{"--width", "0"}, "--width"}, BadCase{{"--width", "5002"}, "5002"},
                      BadCase{{"--width=12x"}, "'12x'"}, BadCase{{"--rows", "0"}, "--rows"},
                      BadCase{{"--shots", "0"}, "--shots"},
                      BadCase{{"--i0-every", "-1"}, "--i0-every"},
                      BadCase{{"--axis-offset", "nan"}, "--axis-offset"},
                      // width 20: the axis may lie from -9.5 to 9.5 off the centre
                      BadCase{{"--width", "20", "--axis-offset", "9.75"}, "--axis-offset 9.75"},
                      // rows 0..7: row 7's axis at 2 + 7 x 1.25 = 10.75 off the centre
                      BadCase{{"--width", "20", "--axis-offset", "2", "--axis-tilt", "1.25"},
                              "--axis-tilt 1.25 puts the axis of row 7 off the row, at 10.75"},
                      BadCase{{"--axis-tilt", "inf"}, "--axis-tilt"},
                      // 8 rows by default: 0 to 7
                      BadCase{{"--empty-row", "8"}, "--empty-row 8 is not a row"},
                      BadCase{{"--axis-tilt", "0.5", "--axis-offset", "-130"}, "--axis-offset -130"},
                      BadCase{{"--comment-length", "32768"}, "--comment-length"},
                      BadCase{{"--seed", "-3"}, "--seed"}, BadCase{{"--head", "a/b"}, "--head"},
                      BadCase{{"--dark", ""}, "--dark"},
                      // one block: total = shots + 4 = 30011
                      BadCase{{"--shots", "30007", "--i0-every", "30010"}, "30011"},
                      BadCase{{"--stripe", "5"}, "--stripe"},
                      BadCase{{"--stripe", "5:0"}, "'5:0'"},
                      BadCase{{"--stripe", "5:11"}, "GAIN"},
                      BadCase{{"--stripe", "5:gain"}, "GAIN must be a number"},
                      BadCase{{"--stripe", "9-3:0.9"}, "C <= D"},
                      BadCase{{"--stripe", "-3:0.9"}, "'-3:0.9'"},
                      BadCase{{"--stripe", "5:dead:10:20"}, "dead in every image"},
                      BadCase{{"--stripe", "5:0.9:90:45"}, "FROM < TO"},
                      BadCase{{"--stripe", "5:0.9:0:181"}, "TO <= 180"},
                      BadCase{{"--stripe", "5:0.9:0"}, "two or four fields"},
                      // width 256 by default: columns 0 to 255
                      BadCase{{"--stripe", "250-256:0.9"}, "--stripe column 256 is not a column"},
                      BadCase{{"--phase", "--delta-beta", "0"}, "--delta-beta"},
                      BadCase{{"--phase", "--energy", "x"}, "--energy takes a number above 0 (keV)"},
                      BadCase{{"--phase", "--distance=-1"}, "--distance"},
                      BadCase{{"--phase", "--pixel-size", "inf"}, "--pixel-size"},
                      BadCase{{"--energy", "20"}, "add --phase"},
                      BadCase{{"--phase", "--width", "5001", "--rows", "4096"}, "more than"},
                      BadCase{{"--delta-bta", "250"}, "did you mean --delta-beta?"},
                      BadCase{{"--zingers", "-1"}, "--zingers"},
                      BadCase{{"--zingers", "100001"}, "100001"},
                      BadCase{{"--zingers", "many"}, "'many'"},
                      BadCase{{"--bogus", "1"}, "--bogus"}, BadCase{{"--width"}, "--width"},
                      BadCase{{"elsewhere"}, "elsewhere"}));

TEST(MakescanOptions, NoDirectoryExitsTwo)
{
    ScanDir dir;
    const RunResult r = e2e::Run(dir.path(), "makescan", {"--width", "10"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("directory"), std::string::npos) << r.err;
    EXPECT_TRUE(Listing(dir).empty());
}

TEST(MakescanOptions, LimitsThemselvesAreAccepted)
{
    struct Case {
        std::vector<std::string> args;
        int width;
        int comment_length;
    };
    const Case cases[] = {
        {{"--width", "5001", "--rows", "1", "--shots", "1"}, 5001, 32},
        {{"--width", "1", "--rows", "1", "--shots", "1"}, 1, 32},
        {{"--width", "8", "--rows", "1", "--shots", "1", "--comment-length", "32767"}, 8, 32767},
        {{"--width=20", "--rows=1", "--shots=1", "--axis-offset=-9.5"}, 20, 32},
    };
    for (const Case& c : cases) {
        ScanDir dir;
        const RunResult r = MakeScan(dir.path(), c.args);
        EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
        const Hipic h = ReadImage(dir, "q002.img");
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.comment_length, c.comment_length);
    }
}

TEST(MakescanOptions, UnwritableDirectoryExitsOne)
{
    ScanDir dir;
    dir.WriteText("file", "not a directory");
    const RunResult r = MakeScanFrom(dir.path(), dir.File("file"), {"--width", "8", "--shots", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir.File("file")), std::string::npos) << r.err;
}

}  // namespace
