// makescan's offset-axis scans (--arc 360, --half-acquisition): the shots
// over a full turn, the object past the near end of the row, and the axis
// that the offset-axis search finds in the sinogram sinobatch makes of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "recon/offset_axis.h"
#include "tests/e2e_harness.h"

namespace {

using e2e::RunResult;
using e2e::ScanDir;

// Puts the scan directory first and the options after it, and runs makescan from inside that
// directory, so makescan writes the scan there.
RunResult MakeScan(const ScanDir& dir, const std::vector<std::string>& options)
{
    std::vector<std::string> args = {dir.path()};
    args.insert(args.end(), options.begin(), options.end());
    return e2e::Run(dir.path(), "makescan", args);
}

// The shots' angles in output.log (flag 1), in order.
std::vector<double> ShotAngles(const std::string& log)
{
    // Collects the angle of each line that parses as four fields with flag 1; any other line is
    // skipped.
    std::vector<double> angles;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end;
        int number = 0, flag = 0;
        double coord = 0.0, angle = 0.0;
        if (std::sscanf(log.substr(at, end - at).c_str(), "%d %lf %lf %d", &number, &coord,
                        &angle, &flag) == 4 &&
            flag == 1) {
            angles.push_back(angle);
        }
        // Moves past the newline. On the last line `end` equals the log's size, so `at` goes past
        // the end and the loop stops.
        at = end + 1;
    }
    return angles;
}

// One half-acquisition case: the offset given to makescan, plus the axis, side and summary line
// that it should produce.
struct TurnCase {
    const char* label;
    const char* offset;  // --axis-offset
    // The axis is (160 - 1) / 2 plus the offset. For example 79.5 + 62.25 = 141.75 and 79.5 - 60 =
    // 19.5.
    double axis;         // where it puts the axis at width 160
    AxisSide side;
    const char* summary;  // the summary line past the directory
};

class MakescanHalfAcquisition : public ::testing::TestWithParam<TurnCase> {};

TEST_P(MakescanHalfAcquisition, FullTurnObjectPastTheNearEndAxisFound)
{
    const TurnCase& c = GetParam();
    const int width = 160;
    const int shots = 240;
    ScanDir dir;
    const RunResult r = MakeScan(dir, {"--width", "160", "--rows", "1", "--shots", "240",
                                       "--arc", "360", "--half-acquisition", "--axis-offset",
                                       c.offset});
    // The exit status is checked first with ASSERT, because a failed run leaves nothing for the
    // later checks to read.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "makescan: " + dir.path() + c.summary);

    // Shot m of 240 at 360 m / 240 degrees.
    const auto log = dir.ReadText("output.log");
    ASSERT_TRUE(log.has_value());
    const std::vector<double> angles = ShotAngles(*log);
    ASSERT_EQ(angles.size(), static_cast<size_t>(shots));
    for (int m = 0; m < shots; ++m) {
        // Adjacent shots are 360 / 240 = 1.5 degrees apart, so shot 239 sits at 358.5 and the turn
        // never repeats 0.
        EXPECT_NEAR(angles[static_cast<size_t>(m)], 1.5 * m, 5e-7) << m;
    }

    // The large edition keeps the rows' baselines: the open beam at about 0.
    const RunResult b = dir.Run("sinobatch", {"--edition", "large", "--quiet"});
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    const auto bytes = dir.Read("s0000.sin");
    ASSERT_TRUE(bytes.has_value());
    const std::vector<double> rows = e2e::BytesToDoubles(*bytes);
    ASSERT_EQ(rows.size(), static_cast<size_t>(width) * shots);
    // With the axis near the right end, the object runs past column 159, so column 0 sees open
    // beam; with the axis on the left, the two columns swap.
    const int free_end = c.side == AxisSide::kRight ? 0 : width - 1;
    const int near_end = width - 1 - free_end;
    // `near_least` starts far above any attenuation, so the first row's value replaces it.
    double free_sum = 0.0, near_least = 1e9;
    for (int k = 0; k < shots; ++k) {
        // The absolute value stops small negative baselines from cancelling positive ones in the
        // mean.
        free_sum += std::fabs(rows[static_cast<size_t>(k) * width + free_end]);
        near_least = std::fmin(near_least, rows[static_cast<size_t>(k) * width + near_end]);
    }
    EXPECT_LT(free_sum / shots, 0.02) << "the free end sees the open beam";
    EXPECT_GT(near_least, 0.1) << "the object reaches past the near end at every angle";

    OffsetAxisEstimate e;
    std::string error;
    // `rows` is shot-major: row k holds `width` values starting at k * width. The arc is given as
    // 360 to match the scan.
    ASSERT_TRUE(FindOffsetAxis({rows.data(), width, shots, 360.0}, e, error)) << error;
    EXPECT_NEAR(e.axis, c.axis, 0.25);
    EXPECT_EQ(e.side, c.side);
}

// The name generator turns each case's label into the test name, so the instances are named right
// and left.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakescanHalfAcquisition,
    ::testing::Values(
        TurnCase{"right", "62.25", 141.75, AxisSide::kRight,
                 ": width 160, rows 1, 240 shots, 13 I0 images, total 255, axis at 141.75 "
                 "pixels, over 360 degrees, half acquisition: object radius 120.487 pixels\n"},
        TurnCase{"left", "-60", 19.5, AxisSide::kLeft,
                 ": width 160, rows 1, 240 shots, 13 I0 images, total 255, axis at 19.5 "
                 "pixels, over 360 degrees, half acquisition: object radius 118.575 pixels\n"}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.label); });

// The default arc written out gives the very files of no option.
TEST(MakescanArc, HalfTurnGivenIsTheDefault)
{
    ScanDir plain, given;
    const std::vector<std::string> scan = {"--width", "40", "--rows", "2", "--shots", "30",
                                           "--stripe", "7:0.9"};
    std::vector<std::string> with_arc = scan;
    // The options are the same except for the explicit `--arc 180`, which should change nothing.
    with_arc.insert(with_arc.end(), {"--arc", "180"});
    const RunResult a = MakeScan(plain, scan);
    const RunResult b = MakeScan(given, with_arc);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // The summary is compared from ": width" onward, because the text before it holds each run's
    // own directory path.
    EXPECT_EQ(a.out.substr(a.out.find(": width")), b.out.substr(b.out.find(": width")));
    for (const std::string name : {"q001.img", "q002.img", "q020.img", "q035.img", "dark.img",
                                   "output.log"}) {
        // Checking existence first stops two missing files from passing as equal empty reads.
        ASSERT_TRUE(plain.Exists(name)) << name;
        EXPECT_EQ(plain.Read(name), given.Read(name)) << name;
    }
}

TEST(MakescanArc, HelpNamesTheOptions)
{
    ScanDir dir;
    const RunResult r = e2e::Run(dir.path(), "makescan", {"--help"});
    EXPECT_EQ(r.status, 0);
    // Each phrase must appear somewhere in the help text.
    for (const char* word : {"--arc A", "--half-acquisition", "[0, 360) with --arc 360"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

TEST(MakescanArc, BadOptionsExitTwoNamingThem)
{
    // `message` is either a whole error line or a fragment; the check at the end only looks for it
    // as a substring.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--arc", "270"}, "makescan: --arc takes 180 or 360 degrees, not '270'\n"},
        {{"--arc=360.0"}, "makescan: --arc takes 180 or 360 degrees, not '360.0'\n"},
        {{"--half-acquisition"},
         "makescan: --half-acquisition needs --arc 360: each half of the object is seen in one "
         "half of the turn\n"},
        {{"--arc", "180", "--half-acquisition"}, "needs --arc 360"},
        {{"--half-aquisition"}, "did you mean --half-acquisition?"},
    };
    for (const Case& c : cases) {
        ScanDir dir;
        // The scan goes to a directory that does not yet exist, so the last check can show that a
        // refused run creates nothing.
        std::vector<std::string> args = {dir.File("scan")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = e2e::Run(dir.path(), "makescan", args);
        // Every bad option gives status 2 and leaves stdout empty.
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(dir.Exists("scan")) << c.args[0];
    }
}

}  // namespace
