// One sinogram read into the record programs draw and reconstruct: the arc
// its file records, the arc given beside it, and the values zeroed.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "imageio/hdf5_sinograms.h"
#include "imageio/sinogram_input.h"

namespace {

// Values per row in every file written here, so a file of `shots` shots holds kWidth * shots
// values; for example, 1800 shots give 7200.
constexpr int kWidth = 4;

// sinobatch's file of layer 2 alone, its shots spanning `arc` degrees.
void WriteBatchFile(const e2e::ScanDir& dir, const std::string& name, int shots, double arc)
{
    // first_layer and last_layer are both 2, so the file holds one layer, and the loader test
    // expects geometry.layer to come back as 2.
    Hdf5RunInfo info;
    info.width = kWidth;
    info.shots = shots;
    info.first_layer = 2;
    info.last_layer = 2;
    info.arc_degrees = arc;
    Hdf5SinogramFile file;
    std::string error;
    // Every value is 1.5, which tells these rows apart from the 2.0 that WriteAnglesFile writes.
    const std::vector<float> values(static_cast<size_t>(kWidth * shots), 1.5f);
    // A failed ASSERT in this void helper returns only from the helper, so the calling test goes
    // on and reports its own failure when it loads the file.
    ASSERT_TRUE(file.Create(dir.File(name), info, error)) << error;
    ASSERT_TRUE(file.WriteLayer(2, values.data(), error)) << error;
    // The layer's summary is set after its values are written and before Complete closes the file.
    file.SetSummary(2, {1.25, 0.0, 0.0});
    ASSERT_TRUE(file.Complete(error)) << error;
}

// Another writer's single layer with the given angles (none when empty) in
// the given units (no attribute when empty).
void WriteAnglesFile(const e2e::ScanDir& dir, const std::string& name, int shots,
                     const std::vector<double>& theta, const std::string& units)
{
    // H5F_ACC_TRUNC replaces any file already at the path, so each case starts from a fresh file.
    const hid_t file = H5Fcreate(dir.File(name).c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t exchange = H5Gcreate2(file, "exchange", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // The data set is laid out as one layer by `shots` rows by kWidth values, little-endian 32-bit
    // floats on disk.
    const hsize_t dims[3] = {1, static_cast<hsize_t>(shots), kWidth};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t data = H5Dcreate2(exchange, "data", H5T_IEEE_F32LE, space, H5P_DEFAULT,
                                  H5P_DEFAULT, H5P_DEFAULT);
    const std::vector<float> values(static_cast<size_t>(kWidth * shots), 2.0f);
    H5Dwrite(data, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    // With an empty theta no /exchange/theta exists, and the loader must fall back to a half turn
    // or to --arc, as the first two cases expect.
    if (!theta.empty()) {
        // The length comes from theta, not from shots, so a case can give fewer angles than shots.
        const hsize_t n = theta.size();
        const hid_t line = H5Screate_simple(1, &n, nullptr);
        const hid_t set = H5Dcreate2(exchange, "theta", H5T_IEEE_F64LE, line, H5P_DEFAULT,
                                     H5P_DEFAULT, H5P_DEFAULT);
        H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, theta.data());
        if (!units.empty()) {
            // A fixed-length C string type exactly units.size() bytes long; H5Awrite copies that
            // many bytes from units.data(), with no terminator stored.
            const hid_t type = H5Tcopy(H5T_C_S1);
            H5Tset_size(type, units.size());
            const hid_t scalar = H5Screate(H5S_SCALAR);
            const hid_t attribute =
                H5Acreate2(set, "units", type, scalar, H5P_DEFAULT, H5P_DEFAULT);
            H5Awrite(attribute, type, units.data());
            H5Aclose(attribute);
            H5Sclose(scalar);
            H5Tclose(type);
        }
        // Handles are closed in the reverse order of creation; the file is closed last.
        H5Dclose(set);
        H5Sclose(line);
    }
    H5Dclose(data);
    H5Sclose(space);
    H5Gclose(exchange);
    H5Fclose(file);
}

// Angles k * arc / shots times scale; for example, Even(6, 360, 1) gives 0, 60, ..., 300. The last
// angle is one step short of the arc, and the loader still reads it as a 360-degree span. A scale
// of kPi / 180 writes the same angles in radians.
std::vector<double> Even(int shots, double arc, double scale)
{
    std::vector<double> theta;
    for (int k = 0; k < shots; ++k) {
        theta.push_back(k * arc / shots * scale);
    }
    return theta;
}

TEST(SinogramInput, ArcOfASinobatchFileIsTheOneItWasWrittenWith)
{
    // The shot counts include a single shot and 1800, and the arcs include ones that are not
    // round, to show the recorded arc returns unchanged.
    for (const int shots : {3, 7, 1800}) {
        for (const double arc : {180.0, 360.0, 179.5, 90.125}) {
            e2e::ScanDir dir;
            WriteBatchFile(dir, "v.h5", shots, arc);
            SinogramInput input;
            std::string error;
            ASSERT_EQ(LoadSinogramInput(dir.File("v.h5"), {}, input, error),
                      SinogramInputFault::kNone)
                << error;
            EXPECT_TRUE(input.geometry.has_arc);
            // Exactly: the reconstruction's angles must be the writer's.
            EXPECT_EQ(input.arc_degrees, arc) << shots << " shots";
            EXPECT_EQ(input.geometry.arc_degrees, arc);
            EXPECT_EQ(input.geometry.layer, 2);
            // The layer's rows arrive in full; for example, 3 shots give 12 values.
            EXPECT_EQ(input.rows.size(), static_cast<size_t>(kWidth * shots));
        }
    }
}

// One file of another writer, with the fault and either the arc or the exact message that loading
// it must produce.
struct AngleCase {
    const char* name;
    int shots;
    std::vector<double> theta;
    std::string units;
    double given;            // --arc, 0 = not given
    SinogramInputFault fault;
    double arc;              // when kNone
    std::string message;     // when not kNone, after "DIR/o.h5"
};

// Test listings show the case's name instead of a dump of its vector fields.
void PrintTo(const AngleCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnglesOfOtherFiles : public ::testing::TestWithParam<AngleCase> {};

TEST_P(AnglesOfOtherFiles, ArcOrRefusal)
{
    const AngleCase& c = GetParam();
    e2e::ScanDir dir;
    WriteAnglesFile(dir, "o.h5", c.shots, c.theta, c.units);
    SinogramInputOptions options;
    options.arc_degrees = c.given;
    SinogramInput input;
    std::string error;
    // ASSERT stops the case at a wrong fault, so the message is checked only against the fault the
    // case expects.
    ASSERT_EQ(LoadSinogramInput(dir.File("o.h5"), options, input, error), c.fault) << error;
    if (c.fault == SinogramInputFault::kNone) {
        EXPECT_EQ(input.arc_degrees, c.arc);
        // A successful load leaves the error string empty.
        EXPECT_EQ(error, "");
    } else {
        // "FILE" in the expected message stands for the full path of this case's o.h5. Only its
        // first occurrence is replaced.
        std::string message = c.message;
        const size_t at = message.find("FILE");
        if (at != std::string::npos) {
            message.replace(at, 4, dir.File("o.h5"));
        }
        EXPECT_EQ(error, message);
    }
}

// Used with Even to write angles in radians.
const double kPi = 3.14159265358979323846;

// Worked cases: "uneven angles" steps 45 degrees between the first two shots, so shot 2 belongs at
// 90, not 100. Even(4, 720, 1) gives 0, 180, 360 and 540, a span of 4 * 180 = 720, above the 360
// allowed. A single angle at 0 spans nothing, so the half-turn default of 180 applies. "--arc
// disagreeing" gives 180 against angles spanning 360, so it is refused as an option fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnglesOfOtherFiles,
    ::testing::Values(
        AngleCase{"no angles: a half turn", 4, {}, "", 0, SinogramInputFault::kNone, 180.0, ""},
        AngleCase{"no angles, --arc given", 4, {}, "", 360, SinogramInputFault::kNone, 360.0, ""},
        AngleCase{"degrees without units", 6, Even(6, 360, 1), "", 0, SinogramInputFault::kNone,
                  360.0, ""},
        AngleCase{"radians", 5, Even(5, 180, kPi / 180), "radians", 0, SinogramInputFault::kNone,
                  180.0, ""},
        AngleCase{"--arc agreeing", 6, Even(6, 360, 1), "degrees", 360,
                  SinogramInputFault::kNone, 360.0, ""},
        AngleCase{"one shot spans no arc", 1, {0.0}, "degrees", 0, SinogramInputFault::kNone,
                  180.0, ""},
        AngleCase{"--arc disagreeing", 6, Even(6, 360, 1), "degrees", 180,
                  SinogramInputFault::kOption, 0,
                  "--arc 180 disagrees with FILE, whose angles span 360 degrees; leave --arc out"},
        AngleCase{"uneven angles", 4, {0.0, 45.0, 100.0, 135.0}, "degrees", 0,
                  SinogramInputFault::kRead, 0,
                  "FILE: /exchange/theta places shot 2 at 100 degrees, not at k * arc / shots "
                  "from 0; only evenly spaced shots can be read"},
        AngleCase{"angles not from 0", 3, {10.0, 70.0, 130.0}, "degrees", 0,
                  SinogramInputFault::kRead, 0,
                  "FILE: /exchange/theta places shot 0 at 10 degrees, not at k * arc / shots "
                  "from 0; only evenly spaced shots can be read"},
        AngleCase{"more than a full turn", 4, Even(4, 720, 1), "degrees", 0,
                  SinogramInputFault::kRead, 0,
                  "FILE: /exchange/theta spans 720 degrees; the shots must span above 0 and at "
                  "most 360"},
        AngleCase{"an angle per shot missing", 4, {0.0, 45.0, 90.0}, "", 0,
                  SinogramInputFault::kRead, 0,
                  "FILE: /exchange/theta does not give one angle per shot (4)"}));

// The raw file holds 6 doubles. Its summary gives width 3, shots 2, layer 0003 and centre 1.0, so
// the 48 bytes make 2 rows of 3.
TEST(SinogramInput, RawFileRecordsItsSummaryAndTakesTheGivenArc)
{
    e2e::ScanDir dir;
    const std::vector<double> rows = {1, 2, 3, 4, 5, 6};
    dir.WriteBytes("s0003.sin", e2e::DoubleBytes(rows));
    dir.WriteText("s0003.tmp", "3\n2\n0003\n1.0\n");
    SinogramInputOptions options;
    // The arc comes only from the options here; has_arc stays false because the file itself
    // records no arc.
    options.arc_degrees = 360.0;  // raw files record no angles: nothing to disagree with
    SinogramInput input;
    std::string error;
    ASSERT_EQ(LoadSinogramInput(dir.File("s0003.sin"), options, input, error),
              SinogramInputFault::kNone)
        << error;
    EXPECT_EQ(input.rows, rows);
    EXPECT_EQ(input.arc_degrees, 360.0);
    EXPECT_FALSE(input.geometry.has_arc);
    EXPECT_EQ(input.file, dir.File("s0003.sin"));
    // Both the sinogram and its summary are recorded as inputs, and nothing else: size 2.
    EXPECT_NE(input.inputs.Find(dir.File("s0003.sin")), nullptr);
    EXPECT_NE(input.inputs.Find(dir.File("s0003.tmp")), nullptr);
    EXPECT_EQ(input.inputs.size(), 2u);
}

TEST(SinogramInput, ReadFailureIsAReadFault)
{
    // Nothing is written, so s0001.sin does not exist; the error must still name the file.
    e2e::ScanDir dir;
    SinogramInput input;
    std::string error;
    EXPECT_EQ(LoadSinogramInput(dir.File("s0001.sin"), {}, input, error),
              SinogramInputFault::kRead);
    EXPECT_NE(error.find("s0001.sin"), std::string::npos) << error;
}

TEST(SinogramInput, ZeroNonFiniteCountsAndZeroesOnlyThem)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> rows = {1.0, std::nan(""), -inf, 0.0, -2.5, inf};
    // NaN, -inf and +inf are counted and replaced by 0. The finite -2.5 and the existing 0.0 stay,
    // so 3 values change.
    EXPECT_EQ(ZeroNonFinite(rows), 3);
    EXPECT_EQ(rows, (std::vector<double>{1.0, 0.0, 0.0, 0.0, -2.5, 0.0}));
    // A second pass finds nothing left to zero and returns 0.
    EXPECT_EQ(ZeroNonFinite(rows), 0);
}

}  // namespace
