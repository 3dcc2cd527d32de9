// The sinogram reader: geometry from s%04d.tmp, sino.tmp or --width, and
// every file it must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "imageio/sinogram_reader.h"

namespace {

// 3 shots of 4 values: every value different, some not representable in float.
const std::vector<double> kRows = {0.1, -2.5, 3e-300, 4.0,  5.0,  6.25, 1.0 / 3, 8.0,
                                   9.0, 10.5, -11.0,  1e300};

// One sinogram directory and either the geometry that ReadSinogram must derive or a part of the
// message it must refuse with.
struct Case {
    const char* name;
    std::string file;                           // sinogram file name
    // kRows is 12 doubles, 96 bytes; a smaller count cuts the file, and 0 leaves it empty.
    size_t bytes;                               // bytes of kRows written to it
    std::map<std::string, std::string> texts;   // other files of the directory
    // 0 means --width is not given.
    int width_option;
    // Expected: empty `error_part` means success with this geometry.
    const char* error_part;
    int width, shots, layer;
    bool has_centre;
    double centre;
    const char* source;
};

// A summary of width 4, shots 3, layer 12 and centre 1.75, plus two lines more; 4 * 3 doubles
// match the 96 bytes.
const std::string kSummary12 = "4\n3\n0012\n1.750000\n0.5\n0.1\n";

const Case kCases[] = {
    {"own summary", "s0012.sin", 96, {{"s0012.tmp", kSummary12}}, 0, "", 4, 3, 12, true, 1.75,
     "s0012.tmp"},
    {"sino.tmp of the same layer", "s0012.sin", 96, {{"sino.tmp", kSummary12}}, 0, "", 4, 3, 12,
     true, 1.75, "sino.tmp"},
    {"own summary before sino.tmp", "s0012.sin", 96,
     {{"s0012.tmp", kSummary12}, {"sino.tmp", "6\n2\n0012\n2.5\n0\n0\n"}}, 0, "", 4, 3, 12, true,
     1.75, "s0012.tmp"},
    {"CR LF lines, no line 4", "s0012.sin", 96, {{"sino.tmp", "4\r\n3\r\n0012\r\n"}}, 0, "", 4, 3,
     12, false, 0.0, "sino.tmp"},
    {"--width agreeing with the summary", "s0012.sin", 96, {{"s0012.tmp", kSummary12}}, 4, "", 4,
     3, 12, true, 1.75, "s0012.tmp"},
    {"sino.tmp of another layer, --width", "s0012.sin", 96,
     {{"sino.tmp", "4\n3\n0013\n1.5\n0\n0\n"}}, 6, "", 6, 2, 12, false, 0.0, "--width"},
    {"any name with --width", "slice.raw", 96, {{"sino.tmp", kSummary12}}, 3, "", 3, 4, -1, false,
     0.0, "--width"},
    {"five-digit layer", "s12345.sin", 96, {{"s12345.tmp", "2\n6\n12345\n0.5\n"}}, 0, "", 2, 6,
     12345, true, 0.5, "s12345.tmp"},

    {"sino.tmp of another layer only", "s0012.sin", 96, {{"sino.tmp", "4\n3\n0013\n1.5\n"}}, 0,
     "no summary for", 0, 0, 0, false, 0, ""},
    {"no summary and no --width", "s0012.sin", 96, {}, 0, "give its width with --width", 0, 0, 0,
     false, 0, ""},
    {"not a whole number of rows", "s0012.sin", 96, {}, 5,
     "holds 96 bytes, not a whole number of rows of 5", 0, 0, 0, false, 0, ""},
    {"summary width disagrees with the size", "s0012.sin", 96,
     {{"s0012.tmp", "5\n3\n0012\n2.0\n"}}, 0, "not a whole number of rows of 5", 0, 0, 0, false,
     0, ""},
    {"summary shots disagree with the size", "s0012.sin", 96,
     {{"s0012.tmp", "2\n3\n0012\n1.0\n"}}, 0, "holds 6 rows of 2 values, but", 0, 0, 0, false, 0,
     ""},
    {"empty file", "s0012.sin", 0, {{"s0012.tmp", kSummary12}}, 0, "is empty", 0, 0, 0, false, 0,
     ""},
    {"--width disagrees with the summary", "s0012.sin", 96, {{"s0012.tmp", kSummary12}}, 2,
     "--width 2 disagrees with", 0, 0, 0, false, 0, ""},
    {"summary line 2 not a number", "s0012.sin", 96, {{"s0012.tmp", "4\nthree\n0012\n1.0\n"}}, 0,
     "s0012.tmp line 2: 'three' is not a number of shots", 0, 0, 0, false, 0, ""},
    {"summary centre not a number", "s0012.sin", 96, {{"sino.tmp", "4\n3\n0012\nnan\n"}}, 0,
     "sino.tmp line 4: 'nan' is not a centre", 0, 0, 0, false, 0, ""},
    {"own summary of another layer", "s0012.sin", 96, {{"s0012.tmp", "4\n3\n0011\n1.0\n"}}, 0,
     "s0012.tmp line 3 names layer 11, not layer 12", 0, 0, 0, false, 0, ""},
    {"width out of range", "s0012.sin", 96, {}, 70000, "--width 70000 is out of range", 0, 0, 0,
     false, 0, ""},
};

// Test listings name a case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Each case is one instance, named by the generator at INSTANTIATE_TEST_SUITE_P.
class SinogramReader : public testing::TestWithParam<Case> {};

TEST_P(SinogramReader, GeometryOrRefusal)
{
    const Case& c = GetParam();
    const e2e::ScanDir dir;
    // The file gets the first c.bytes bytes of kRows: 96 keeps all twelve values, and 0 leaves it
    // empty.
    std::vector<uint8_t> bytes = e2e::DoubleBytes(kRows);
    bytes.resize(c.bytes);
    dir.WriteBytes(c.file, bytes);
    for (const auto& [name, text] : c.texts) {
        dir.WriteText(name, text);
    }
    SinogramReadOptions options;
    options.width = c.width_option;
    // A stale value in rows shows, on success, that the reader replaces the rows rather than
    // appending to them.
    std::vector<double> rows = {-99.0};
    SinogramGeometry g;
    std::string error;
    const bool ok = ReadSinogram(dir.File(c.file), options, rows, g, error);
    // A non-empty error_part means a refusal is expected; it only needs to appear somewhere in the
    // error.
    if (*c.error_part != '\0') {
        ASSERT_FALSE(ok);
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.shots, c.shots);
    EXPECT_EQ(g.layer, c.layer);
    EXPECT_EQ(g.has_centre, c.has_centre);
    EXPECT_EQ(g.centre, c.centre);
    // The source is the literal "--width" when that option set the geometry, otherwise the full
    // path of the summary file used.
    EXPECT_EQ(g.source, std::string(c.source) == "--width" ? c.source : dir.File(c.source));
    EXPECT_EQ(g.centre_source, c.has_centre ? "line 4 of " + dir.File(c.source) : "");
    EXPECT_EQ(rows, kRows);  // every value, bit for bit
}

// gtest instance names allow only letters, digits and underscores, so every other character
// becomes '_'; for example, "--width 2 disagrees with the summary" becomes
// "__width_2_disagrees_with_the_summary".
INSTANTIATE_TEST_SUITE_P(Cases, SinogramReader, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p) {
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return n;
                         });

// Both refusals are matched in full: a path that does not exist, and the scan directory itself,
// which is not a regular file.
TEST(SinogramReaderFiles, MissingFileAndDirectoryAreNamed)
{
    const e2e::ScanDir dir;
    std::vector<double> rows;
    SinogramGeometry g;
    std::string error;
    EXPECT_FALSE(ReadSinogram(dir.File("s0001.sin"), {}, rows, g, error));
    EXPECT_EQ(error, "cannot read " + dir.File("s0001.sin") + ": no such file");
    EXPECT_FALSE(ReadSinogram(dir.path(), {}, rows, g, error));
    EXPECT_EQ(error, "cannot read " + dir.path() + ": not a regular file");
}

}  // namespace
