// The sinogram reader on sinobatch's other formats: float32 TIFF with its
// summary, and one layer of an HDF5 file chosen with --layer.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "imageio/hdf5_sinograms.h"
#include "imageio/sinogram_reader.h"
#include "imageio/tiff_writer.h"

namespace {

// Every file in these cases holds 3 rows (shots) of 4 values. A successful read must report
// exactly this geometry.
constexpr int kWidth = 4;
constexpr int kShots = 3;

// Layer L's values: different per layer and not all exact in fewer bits.
std::vector<float> Values(int layer)
{
    std::vector<float> v;
    for (int i = 0; i < kWidth * kShots; ++i) {
        // Layers differ by 100/3 in each value, so reading the wrong layer fails the comparison.
        // Layer 3's first value is 300/3 - 7 = 93.
        v.push_back(static_cast<float>(layer * 100 + i) / 3.0f - 7.0f);
    }
    return v;
}

void WriteTiff(const e2e::ScanDir& dir, const std::string& name, int layer)
{
    FloatTiffWriter writer;
    std::string error;
    const std::vector<float> v = Values(layer);
    // A failed ASSERT here returns only from this helper. The test itself goes on and fails when
    // it reads the file.
    ASSERT_TRUE(writer.Open(dir.File(name), kWidth, kShots, error)) << error;
    ASSERT_TRUE(writer.WriteRows(v.data(), kShots, error)) << error;
    ASSERT_TRUE(writer.Close(error)) << error;
}

// sinobatch's file of layers 3 to 6; layer L's centre is L + 0.5.
void WriteBatchFile(const e2e::ScanDir& dir, const std::string& name)
{
    Hdf5RunInfo info;
    info.width = kWidth;
    info.shots = kShots;
    info.first_layer = 3;
    info.last_layer = 6;
    Hdf5SinogramFile file;
    std::string error;
    ASSERT_TRUE(file.Create(dir.File(name), info, error)) << error;
    for (int layer = 3; layer <= 6; ++layer) {
        ASSERT_TRUE(file.WriteLayer(layer, Values(layer).data(), error)) << error;
        // The summary's first value is the centre the reader reports, for example 5.5 for layer 5.
        file.SetSummary(layer, {layer + 0.5, 1.0, 2.0});
    }
    ASSERT_TRUE(file.Complete(error)) << error;
}

// A file of another writer: /exchange/data of `layers` layers, values of
// layers 0, 1, ..., with the given axes (none when empty) and, when asked,
// a /process/sinobatch group that was never marked complete.
void WriteOtherFile(const e2e::ScanDir& dir, const std::string& name, int layers,
                    const std::string& axes, bool unfinished_process)
{
    // The dataset is layers × shots × width, matching the axes "y:theta:x". It is stored as
    // big-endian 64-bit floats, and HDF5 converts from native doubles when writing.
    const hid_t file = H5Fcreate(dir.File(name).c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t exchange = H5Gcreate2(file, "exchange", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[3] = {static_cast<hsize_t>(layers), kShots, kWidth};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t data = H5Dcreate2(exchange, "data", H5T_IEEE_F64BE, space, H5P_DEFAULT,
                                  H5P_DEFAULT, H5P_DEFAULT);
    std::vector<double> all;
    for (int layer = 0; layer < layers; ++layer) {
        const std::vector<float> v = Values(layer);
        all.insert(all.end(), v.begin(), v.end());
    }
    // The floats from Values are widened to double exactly, so the expected rows compare equal.
    H5Dwrite(data, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, all.data());
    if (!axes.empty()) {
        // The axes string is written as a fixed-length string of axes.size() characters, without a
        // terminator, in a scalar attribute on the dataset.
        const hid_t type = H5Tcopy(H5T_C_S1);
        H5Tset_size(type, axes.size());
        const hid_t scalar = H5Screate(H5S_SCALAR);
        const hid_t attribute = H5Acreate2(data, "axes", type, scalar, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(attribute, type, axes.data());
        H5Aclose(attribute);
        H5Sclose(scalar);
        H5Tclose(type);
    }
    if (unfinished_process) {
        // Intermediate group creation makes "process" together with "process/sinobatch". The group
        // gets no completion mark, and the reader is expected to refuse the file as incomplete.
        const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
        H5Pset_create_intermediate_group(lcpl, 1);
        H5Gclose(H5Gcreate2(file, "process/sinobatch", lcpl, H5P_DEFAULT, H5P_DEFAULT));
        H5Pclose(lcpl);
    }
    H5Dclose(data);
    H5Sclose(space);
    H5Gclose(exchange);
    H5Fclose(file);
}

struct Case {
    const char* name;
    std::function<void(const e2e::ScanDir&)> make;
    std::string file;
    // In these cases the options are written as {width, layer}, as the expected error texts show;
    // for example, {5, -1} gives "--width 5".
    SinogramReadOptions options;
    // Empty `error_part`: success with this geometry and Values(value_layer).
    std::string error_part;
    int layer;
    bool has_centre;
    // Cases without a centre expect 0 here and an empty centre source.
    double centre;
    int value_layer;
    // Where the centre came from, "DIR" standing for the directory's path.
    std::string centre_source = "";
};

// Makes gtest print a failing case by its name.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kSummary = "4\n3\n0012\n1.750000\n0.5\n0.1\n";

std::vector<Case> Cases()
{
    const auto tif12 = [](const e2e::ScanDir& d) { WriteTiff(d, "s0012.tif", 12); };
    const auto tif12_summary = [](const e2e::ScanDir& d) {
        WriteTiff(d, "s0012.tif", 12);
        d.WriteText("s0012.tmp", kSummary);
    };
    const auto batch = [](const e2e::ScanDir& d) { WriteBatchFile(d, "v.h5"); };
    // A TIFF named s0012.tif gives layer 12, and slice.tiff gives -1. The other writer's file is
    // read by the position --layer gives and carries no centre.
    return {
        {"tif with its summary", tif12_summary, "s0012.tif", {}, "", 12, true, 1.75, 12,
         "line 4 of DIR/s0012.tmp"},
        {"tif alone", tif12, "s0012.tif", {}, "", 12, false, 0, 12},
        {"tif of any name", [](const e2e::ScanDir& d) { WriteTiff(d, "slice.tiff", 2); },
         "slice.tiff", {}, "", -1, false, 0, 2},
        {"tif whose summary disagrees",
         [](const e2e::ScanDir& d) {
             WriteTiff(d, "s0012.tif", 12);
             d.WriteText("s0012.tmp", "4\n5\n0012\n1.5\n");
         },
         "s0012.tif", {}, "holds 3 rows of 4 values, but", 0, false, 0, 0},
        {"tif with another --width", tif12, "s0012.tif", {5, -1},
         "--width 5 disagrees with", 0, false, 0, 0},
        {"tif with --layer", tif12, "s0012.tif", {0, 12}, "--layer applies to HDF5 files only", 0,
         false, 0, 0},
        {"raw with --layer", [](const e2e::ScanDir& d) { d.WriteText("s0001.sin", "12345678"); },
         "s0001.sin", {1, 1}, "--layer applies to HDF5 files only", 0, false, 0, 0},
        {"h5 layer by its number", batch, "v.h5", {0, 5}, "", 5, true, 5.5, 5,
         "the centre of layer 5 in DIR/v.h5"},
        {"h5 last layer", batch, "v.h5", {4, 6}, "", 6, true, 6.5, 6,
         "the centre of layer 6 in DIR/v.h5"},
        {"h5 without --layer", batch, "v.h5", {}, "holds 4 layers; choose one with --layer L", 0,
         false, 0, 0},
        {"h5 layer it does not hold", batch, "v.h5", {0, 2},
         "holds no layer 2 (its layers are 3 to 6)", 0, false, 0, 0},
        {"h5 with another --width", batch, "v.h5", {3, 4}, "--width 3 disagrees with", 0, false,
         0, 0},
        {"other writer's file, by position",
         [](const e2e::ScanDir& d) { WriteOtherFile(d, "o.h5", 2, "y:theta:x", false); }, "o.h5",
         {0, 1}, "", 1, false, 0, 1},
        {"other writer's single layer",
         [](const e2e::ScanDir& d) { WriteOtherFile(d, "o.hdf5", 1, "", false); }, "o.hdf5", {},
         "", 0, false, 0, 0},
        {"axes in another order",
         [](const e2e::ScanDir& d) { WriteOtherFile(d, "o.h5", 1, "theta:y:x", false); }, "o.h5",
         {}, "has axes 'theta:y:x', not y:theta:x", 0, false, 0, 0},
        {"sinobatch file never completed",
         [](const e2e::ScanDir& d) { WriteOtherFile(d, "o.h5", 1, "y:theta:x", true); }, "o.h5",
         {}, "is incomplete", 0, false, 0, 0},
        {"not an HDF5 file", [](const e2e::ScanDir& d) { d.WriteText("t.h5", "text"); }, "t.h5",
         {}, "cannot read", 0, false, 0, 0},
    };
}

class SinogramFormats : public ::testing::TestWithParam<Case> {};

TEST_P(SinogramFormats, GeometryValuesOrRefusal)
{
    const Case& c = GetParam();
    e2e::ScanDir dir;
    c.make(dir);
    std::vector<double> rows;
    SinogramGeometry g;
    std::string error;
    // ReadSinogram fills `rows` and `g`. On refusal, `error` must contain both the case's fragment
    // and the file's name.
    const bool ok = ReadSinogram(dir.File(c.file), c.options, rows, g, error);
    if (!c.error_part.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        EXPECT_NE(error.find(c.file), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(g.width, kWidth);
    EXPECT_EQ(g.shots, kShots);
    EXPECT_EQ(g.layer, c.layer);
    EXPECT_EQ(g.has_centre, c.has_centre);
    EXPECT_EQ(g.centre, c.centre);
    std::string centre_source = c.centre_source;
    // "DIR" is replaced by the path of this test's fresh directory, which is known only at run
    // time.
    if (const size_t at = centre_source.find("DIR"); at != std::string::npos) {
        centre_source.replace(at, 3, dir.path());
    }
    EXPECT_EQ(g.centre_source, centre_source);
    const std::vector<float> v = Values(c.value_layer);
    EXPECT_EQ(rows, std::vector<double>(v.begin(), v.end()));
}

INSTANTIATE_TEST_SUITE_P(Files, SinogramFormats, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 // Test names may hold only letters, digits and '_'. The cast to
                                 // unsigned char keeps std::isalnum defined for bytes above 127.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
