// The planes of a reconstructed volume: read from a TIFF stack, an HDF5
// volume and a merged one, all written by the project's own writers, every
// value checked against the formula that made it; and what is refused.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "imageio/hdf5_volume.h"
#include "imageio/hdf5_volume_merge.h"
#include "safety/run_inputs.h"
#include "imageio/tiff_writer.h"
#include "imageio/volume_picture.h"
#include "imageio/volume_planes.h"

namespace {

namespace fs = std::filesystem;

constexpr int kN = 16;
const std::vector<int> kLayers = {10, 12, 14, 16, 18};

// The value of slice z, row y, column x: distinct everywhere, exact in float32.
float Value(int z, int y, int x)
{
    // With kN = 16, y and x stay below 16, so the three terms never collide; for example Value(1,
    // 3, 11) = 256 + 48 + 11 + 0.5 = 299.5, and the largest value used, Value(4, 15, 15), is
    // 1279.5.
    return static_cast<float>(z * 256 + y * 16 + x) + 0.5f;
}

// Row-major, with y outer and x inner, so the value of (y, x) sits at y * n + x. Passing a smaller
// n, as Slice(0, 8) does, gives a slice of another size with 64 values.
std::vector<float> Slice(int z, int n = kN)
{
    std::vector<float> values;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            values.push_back(Value(z, y, x));
        }
    }
    return values;
}

std::string SliceName(int layer)
{
    // Zero-padded to four digits, so layer 14 becomes recon_0014.tif, the name the fault messages
    // expect.
    return e2e::Format("recon_%04d.tif", layer);
}

void WriteTiff(const std::string& path, const std::vector<float>& values, int width, int height)
{
    FloatTiffWriter writer;
    std::string error;
    // ASSERT_TRUE inside a void helper returns only from the helper. The && stops at the first
    // failing step, so `error` holds that step's message.
    ASSERT_TRUE(writer.Open(path, width, height, error) &&
                writer.WriteRows(values.data(), height, error) && writer.Close(error))
        << error;
}

// sinorecon's stack in `directory`: a slice per layer and the table.
void WriteStack(const std::string& directory, bool table = true)
{
    fs::create_directories(directory);
    std::string csv = "layer,centre\n";
    for (size_t z = 0; z < kLayers.size(); ++z) {
        // The slice index z, not the layer number, picks the values: layer 10 holds Slice(0) and
        // layer 18 holds Slice(4). ExpectPlanes relies on this when it checks by z.
        WriteTiff(directory + "/" + SliceName(kLayers[z]), Slice(static_cast<int>(z)), kN, kN);
        csv += std::to_string(kLayers[z]) + ",7.500000\n";
    }
    if (table) {
        // The temporary stream is flushed and closed at the end of this statement, before any
        // reader opens the table.
        std::ofstream(directory + "/centres.csv") << csv;
    }
}

// A volume file of `layers` (slices z0, z0 + 1, ...), a part of a split
// run when `count` > 0.
void WriteHdf5(const std::string& path, const std::vector<int>& layers, int z0, int index = 0,
               int count = 0)
{
    Hdf5VolumeInfo info;
    info.size = kN;
    info.layers = layers;
    info.split_index = index;
    info.split_count = count;
    // The parts of one split of the layers 10:18:2.
    info.range_first = 10;
    info.range_last = 18;
    info.range_step = 2;
    Hdf5VolumeFile file;
    std::string error;
    ASSERT_TRUE(file.Create(path, info, error)) << error;
    for (size_t i = 0; i < layers.size(); ++i) {
        // Slices continue from z0, so a part that starts at z0 = 3 carries on the numbering of the
        // part before it.
        const std::vector<float> slice = Slice(z0 + static_cast<int>(i));
        ASSERT_TRUE(file.WriteSlice(layers[i], 7.5, slice.data(), error)) << error;
    }
    ASSERT_TRUE(file.Complete(error)) << error;
}

// Two parts, merged into volume.h5 beside them.
void WriteMerged(const std::string& directory)
{
    // Part 0 holds layers 10, 12 and 14 as slices 0 to 2, and part 1 holds 16 and 18 as slices 3
    // and 4. Merged, they hold the same values as the single file of the "hdf5" kind.
    WriteHdf5(directory + "/volume.0-of-2.h5", {10, 12, 14}, 0, 0, 2);
    WriteHdf5(directory + "/volume.1-of-2.h5", {16, 18}, 3, 1, 2);
    std::vector<VolumePart> parts(2);
    std::vector<const VolumePart*> sound;
    for (int i = 0; i < 2; ++i) {
        ReadVolumePart(directory, i, 2, parts[i]);
        // An empty fault marks a part as sound; only sound parts are handed on to the merge.
        ASSERT_EQ(parts[i].fault, "") << parts[i].name;
        sound.push_back(&parts[i]);
    }
    std::string error;
    const std::string output = directory + "/volume.h5";
    const std::string temporary = directory + "/.volume.h5.part";
    ASSERT_TRUE(WriteMergedVolume(directory, output, temporary, sound, error)) << error;
    // The merge is written under the hidden temporary name, and only after it succeeded is it
    // moved onto volume.h5.
    fs::rename(temporary, output);
}

// One way of making a volume, and the name to open inside the fresh directory; an empty `open`
// means the directory itself.
struct Kind {
    const char* name;
    std::function<void(const std::string&)> write;  // into a fresh directory
    const char* open;                               // what is opened, in that directory
    bool hdf5;
};

const Kind kKinds[] = {
    {"scan directory", [](const std::string& d) { WriteStack(d + "/rec"); }, "", false},
    {"rec itself", [](const std::string& d) { WriteStack(d + "/rec"); }, "rec", false},
    {"stack without a table", [](const std::string& d) { WriteStack(d + "/rec", false); }, "rec",
     false},
    {"hdf5", [](const std::string& d) { WriteHdf5(d + "/volume.h5", kLayers, 0); }, "volume.h5",
     true},
    {"merged hdf5", WriteMerged, "volume.h5", true},
    {"part of a split run",
     [](const std::string& d) { WriteHdf5(d + "/volume.1-of-3.h5", kLayers, 0, 1, 3); },
     "volume.1-of-3.h5", true},
};

std::string PathIn(const e2e::ScanDir& dir, const char* name)
{
    // An empty name yields the directory's own path rather than a file in it.
    return *name ? dir.File(name) : dir.path();
}

// Every value of the three planes through `at` against the formula.
void ExpectPlanes(const VolumePlanes& p, const VolumePoint& at, const std::string& what)
{
    ASSERT_EQ(p.depth, 5) << what;
    ASSERT_EQ(p.size, kN) << what;
    ASSERT_EQ(p.axial.size(), static_cast<size_t>(kN * kN)) << what;
    // The two planes across the slices have one row of kN values per layer, five rows in all.
    ASSERT_EQ(p.across_y.size(), static_cast<size_t>(5 * kN)) << what;
    ASSERT_EQ(p.across_x.size(), static_cast<size_t>(5 * kN)) << what;
    EXPECT_EQ(p.axial, Slice(at.z)) << what;
    for (int z = 0; z < 5; ++z) {
        for (int i = 0; i < kN; ++i) {
            // Row z of each plane across the slices: across_y keeps at.y and varies x, and
            // across_x keeps at.x and varies y. At {1, 3, 11}, across_y[1 * 16 + 2] is Value(1, 3,
            // 2) = 306.5.
            const size_t k = static_cast<size_t>(z * kN + i);
            EXPECT_EQ(p.across_y[k], Value(z, at.y, i)) << what << " z " << z << " x " << i;
            EXPECT_EQ(p.across_x[k], Value(z, i, at.x)) << what << " z " << z << " y " << i;
        }
    }
}

TEST(VolumePlanes, EveryKindOfVolumeGivesThePlanesThroughThePoint)
{
    // The points include both extreme corners, 0,0,0 and 4,15,15, so the first and last indices
    // along every axis are read.
    const VolumePoint points[] = {{0, 0, 0}, {4, 15, 15}, {1, 3, 11}, {3, 12, 2}};
    for (const Kind& kind : kKinds) {
        e2e::ScanDir dir;
        kind.write(dir.path());
        VolumeSource source;
        RunInputs inputs;
        std::string error;
        // `inputs` collects the files OpenVolume read; the test of inputs below checks what lands
        // in it.
        ASSERT_TRUE(OpenVolume(PathIn(dir, kind.open), source, &inputs, error))
            << kind.name << ": " << error;
        EXPECT_EQ(source.hdf5, kind.hdf5) << kind.name;
        EXPECT_EQ(source.size, kN) << kind.name;
        EXPECT_EQ(source.layers, kLayers) << kind.name;
        const VolumePoint middle = VolumeMiddle(source);
        // For five layers and a side of 16, the expected middle is 5 / 2 = 2 and 16 / 2 = 8.
        EXPECT_EQ(middle.z, 2) << kind.name;
        EXPECT_EQ(middle.y, 8) << kind.name;
        EXPECT_EQ(middle.x, 8) << kind.name;
        for (const VolumePoint& at : points) {
            ASSERT_TRUE(WithinVolume(source, at));
            VolumePlanes planes;
            ASSERT_TRUE(ReadVolumePlanes(source, at, planes, error)) << kind.name << ": " << error;
            ExpectPlanes(planes, at, std::string(kind.name) + " at " + std::to_string(at.z) + "," +
                                         std::to_string(at.y) + "," + std::to_string(at.x));
        }
    }
}

// A value of a deep volume whose block sums round: many magnitudes.
float DeepValue(int z, int y, int x)
{
    // The exponent (z + x) % 7 - 2 runs from -2 to 4, so values range from about 0.01 to 10000 in
    // size. Sums of such values change with the order of adding, so the bitwise comparison below
    // would show a different order.
    return static_cast<float>(std::sin(z * 0.37 + y * 1.3 + x * 0.71) * std::pow(10.0, (z + x) % 7 - 2));
}

// A volume of 8201 slices of 5 x 5 is shrunk by 2 as its planes are read,
// a band of 2 slices at a time (the last of 1, the right column of blocks
// of 1 pixel): each plane holds the floats ShrinkPlane makes of the whole
// plane, from the stack as from the HDF5 file.
TEST(VolumePlanes, ADeepVolumeIsShrunkAsItIsRead)
{
    constexpr int kDepth = 8201;
    constexpr int kSide = 5;
    // The test only means something if this depth and side really lead to a shrink of 2.
    ASSERT_EQ(ScaleFor(kDepth, kSide).shrink, 2);
    e2e::ScanDir dir;
    const auto slice = [](int z) {
        std::vector<float> values;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                values.push_back(DeepValue(z, y, x));
            }
        }
        return values;
    };
    Hdf5VolumeInfo info;
    info.size = kSide;
    info.range_first = 0;
    info.range_last = kDepth - 1;
    info.range_step = 1;
    for (int z = 0; z < kDepth; ++z) {
        info.layers.push_back(z);
    }
    {
        Hdf5VolumeFile file;
        std::string error;
        ASSERT_TRUE(file.Create(dir.File("deep.h5"), info, error)) << error;
        fs::create_directory(dir.File("rec"));
        for (int z = 0; z < kDepth; ++z) {
            const std::vector<float> values = slice(z);
            ASSERT_TRUE(file.WriteSlice(z, 2.0, values.data(), error)) << error;
            // The same values also go to rec/ as TIFF slices without a table, so both sources must
            // shrink to identical floats.
            WriteTiff(dir.File("rec/" + SliceName(z)), values, kSide, kSide);
        }
        ASSERT_TRUE(file.Complete(error)) << error;
    }
    // z = 4100 lies in the middle of the 8201 slices; the planes across the slices still span the
    // whole depth.
    const VolumePoint at{4100, 1, 3};
    std::vector<float> across_y;
    std::vector<float> across_x;
    for (int z = 0; z < kDepth; ++z) {
        for (int i = 0; i < kSide; ++i) {
            across_y.push_back(DeepValue(z, at.y, i));
            across_x.push_back(DeepValue(z, i, at.x));
        }
    }
    // The expected planes are shrunk from whole planes in one call, while the reader shrinks band
    // by band, so equality shows the banded reading gives the same floats.
    const std::vector<float> expected[3] = {ShrinkPlane(slice(at.z), kSide, kSide, 2),
                                            ShrinkPlane(across_y, kSide, kDepth, 2),
                                            ShrinkPlane(across_x, kSide, kDepth, 2)};
    // A plane 5 wide and 8201 high shrunk by 2 gives 4101 rows (8201 / 2 rounded up) of 3 columns
    // (5 / 2 rounded up).
    ASSERT_EQ(expected[1].size(), 4101u * 3u);
    for (const char* name : {"deep.h5", "rec"}) {
        VolumeSource source;
        std::string error;
        // A null inputs pointer is accepted; no record of the files read is kept.
        ASSERT_TRUE(OpenVolume(dir.File(name), source, nullptr, error)) << error;
        VolumePlanes planes;
        ASSERT_TRUE(ReadVolumePlanes(source, at, planes, error)) << name << ": " << error;
        EXPECT_EQ(planes.shrink, 2) << name;
        const std::vector<float>* read[3] = {&planes.axial, &planes.across_y, &planes.across_x};
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(read[k]->size(), expected[k].size()) << name << " plane " << k;
            // memcmp demands bitwise equality, stricter than comparing floats one by one.
            EXPECT_EQ(std::memcmp(read[k]->data(), expected[k].data(),
                                  expected[k].size() * sizeof(float)),
                      0)
                << name << " plane " << k;
        }
    }
}

TEST(VolumePlanes, PointsOutsideTheVolumeAreNotWithinIt)
{
    e2e::ScanDir dir;
    WriteStack(dir.File("rec"));
    VolumeSource source;
    std::string error;
    ASSERT_TRUE(OpenVolume(dir.path(), source, nullptr, error)) << error;
    // Each axis is tried just past its end (5, 16, 16) and just below its start (-1).
    for (const VolumePoint& at : {VolumePoint{5, 0, 0}, VolumePoint{0, 16, 0},
                                  VolumePoint{0, 0, 16}, VolumePoint{-1, 0, 0},
                                  VolumePoint{0, -1, 0}, VolumePoint{0, 0, -1}}) {
        EXPECT_FALSE(WithinVolume(source, at)) << at.z << "," << at.y << "," << at.x;
        VolumePlanes planes;
        // ReadVolumePlanes also refuses these points; its error text is not checked here.
        EXPECT_FALSE(ReadVolumePlanes(source, at, planes, error));
    }
}

// Each file read is an input, so that no output replaces one of them.
TEST(VolumePlanes, EveryFileReadIsAnInput)
{
    e2e::ScanDir dir;
    WriteStack(dir.File("rec"));
    WriteMerged(dir.path());
    VolumeSource stack;
    VolumeSource merged;
    RunInputs stack_inputs;
    RunInputs merged_inputs;
    std::string error;
    ASSERT_TRUE(OpenVolume(dir.path(), stack, &stack_inputs, error)) << error;
    ASSERT_TRUE(OpenVolume(dir.File("volume.h5"), merged, &merged_inputs, error)) << error;
    // The stack inputs are the five slices plus centres.csv.
    EXPECT_EQ(stack_inputs.size(), kLayers.size() + 1);
    for (int layer : kLayers) {
        EXPECT_NE(stack_inputs.Find(dir.File("rec/" + SliceName(layer))), nullptr) << layer;
    }
    EXPECT_NE(stack_inputs.Find(dir.File("rec/centres.csv")), nullptr);
    // The merged inputs are the merged file plus the two parts it draws its layers from.
    EXPECT_EQ(merged_inputs.size(), 3u);
    for (const char* name : {"volume.h5", "volume.0-of-2.h5", "volume.1-of-2.h5"}) {
        EXPECT_NE(merged_inputs.Find(dir.File(name)), nullptr) << name;
    }
}

// The table names the run's layers: a slice of another run beside them is
// left out, and a slice it lists must be there.
TEST(VolumePlanes, TheTableChoosesTheSlices)
{
    e2e::ScanDir dir;
    WriteStack(dir.File("rec"));
    // Layer 11 is absent from centres.csv; its slice holds Slice(9), so taking it by mistake would
    // also change the values.
    WriteTiff(dir.File("rec/" + SliceName(11)), Slice(9), kN, kN);
    VolumeSource source;
    std::string error;
    ASSERT_TRUE(OpenVolume(dir.path(), source, nullptr, error)) << error;
    EXPECT_EQ(source.layers, kLayers);

    dir.Remove("rec/centres.csv");
    ASSERT_TRUE(OpenVolume(dir.path(), source, nullptr, error)) << error;
    // Without the table, every recon_NNNN.tif in rec/ is taken, and layer 11 then falls between 10
    // and 12.
    EXPECT_EQ(source.layers, (std::vector<int>{10, 11, 12, 14, 16, 18}));
}

// A way of spoiling the standard setup, the name to open, and the expected error, in which every
// DIR stands for the directory's path.
struct Fault {
    const char* name;
    std::function<void(const e2e::ScanDir&)> spoil;  // of a stack in rec/ and volume.h5
    const char* open;
    std::string error;  // with DIR for the directory
};

void Truncate(const std::string& path, uintmax_t size)
{
    // 600 bytes is less than the 1024 bytes of pixel data in a 16 x 16 float slice.
    fs::resize_file(path, size);
}

void SetComplete(const std::string& path, int value)
{
    // Opened for writing so that the attribute `complete` in /process/sinorecon can be
    // overwritten; only the write's result is checked.
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    const hid_t group = H5Gopen2(file, "/process/sinorecon", H5P_DEFAULT);
    const hid_t attr = H5Aopen(group, "complete", H5P_DEFAULT);
    EXPECT_GE(H5Awrite(attr, H5T_NATIVE_INT, &value), 0);
    H5Aclose(attr);
    H5Gclose(group);
    H5Fclose(file);
}

const Fault kFaults[] = {
    {"a slice the table lists is missing",
     [](const e2e::ScanDir& d) { d.Remove("rec/recon_0014.tif"); }, "",
     "DIR/rec/recon_0014.tif is missing: DIR/rec/centres.csv lists layer 14; run sinorecon "
     "again to make the whole volume"},
    {"a slice of another size",
     [](const e2e::ScanDir& d) { WriteTiff(d.File("rec/recon_0016.tif"), Slice(0, 8), 8, 8); },
     "rec",
     "DIR/rec/recon_0016.tif is 8 pixels a side, DIR/rec/recon_0010.tif 16: the slices of one "
     "volume are of one size"},
    {"a slice that is not square",
     [](const e2e::ScanDir& d) {
         // A 16 x 8 slice of zeros: 128 floats for width 16 and height 8.
         WriteTiff(d.File("rec/recon_0012.tif"), std::vector<float>(16 * 8), 16, 8);
     },
     "rec",
     "DIR/rec/recon_0012.tif is 16 x 8 pixels, not a slice of sinorecon (square, at most 16384 "
     "pixels a side)"},
    {"a slice cut short", [](const e2e::ScanDir& d) { Truncate(d.File("rec/recon_0018.tif"), 600); },
     "rec",
     "DIR/rec/recon_0018.tif is cut short: its header points past the file's end; make it "
     "again"},
    {"a table that is not sinorecon's",
     [](const e2e::ScanDir& d) { d.WriteText("rec/centres.csv", "layer,centre\n10,7.5\nx,1\n"); },
     "rec", "DIR/rec/centres.csv, line 3: not a table of sinorecon (a header layer,centre, then "
            "one line per layer)"},
    {"no slice at all", [](const e2e::ScanDir& d) { fs::create_directory(d.File("empty")); },
     "empty", "DIR/empty holds no slice recon_NNNN.tif of sinorecon, nor a directory rec/ of them"},
    {"nothing there", [](const e2e::ScanDir&) {}, "nowhere",
     "cannot read DIR/nowhere: No such file or directory; give sinorecon's HDF5 file or the "
     "directory of its slices"},
    {"an HDF5 file not finished", [](const e2e::ScanDir& d) { SetComplete(d.File("volume.h5"), 0); },
     "volume.h5", "DIR/volume.h5 is incomplete: its writer did not finish it"},
    {"a merged file without a part",
     [](const e2e::ScanDir& d) {
         WriteMerged(d.File("split"));
         // Part 1 held layers 16 and 18, the layers the expected error names.
         d.Remove("split/volume.1-of-2.h5");
     },
     "split/volume.h5",
     "DIR/split/volume.h5: its layers 16:18 lie in DIR/split/volume.1-of-2.h5, which is "
     "missing; put the part files beside the merged file (sinorecon merge names them there)"},
};

TEST(VolumePlanes, FaultsAreRefusedNamingTheFile)
{
    for (const Fault& fault : kFaults) {
        e2e::ScanDir dir;
        // Every fault starts from the same fresh setup: a stack in rec/, volume.h5, and an empty
        // directory split/.
        WriteStack(dir.File("rec"));
        WriteHdf5(dir.File("volume.h5"), kLayers, 0);
        fs::create_directory(dir.File("split"));
        fault.spoil(dir);
        VolumeSource source;
        std::string error;
        EXPECT_FALSE(OpenVolume(PathIn(dir, fault.open), source, nullptr, error)) << fault.name;
        std::string expected = fault.error;
        // Every DIR in the expected message is replaced by the directory's path.
        for (size_t at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR")) {
            expected.replace(at, 3, dir.path());
        }
        EXPECT_EQ(error, expected) << fault.name;
    }
}

// A sinogram file is no volume: its axes say so.
TEST(VolumePlanes, AStackOfSinogramsIsNoVolume)
{
    e2e::ScanDir dir;
    const std::string path = dir.File("sinograms.h5");
    // A minimal file with a 2 x 4 x 4 float32 dataset at /exchange/data, whose string attribute
    // `axes` names another order of axes than a volume's.
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t group = H5Gcreate2(file, "/exchange", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[3] = {2, 4, 4};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t data = H5Dcreate2(group, "data", H5T_IEEE_F32LE, space, H5P_DEFAULT, H5P_DEFAULT,
                                  H5P_DEFAULT);
    const hid_t type = H5Tcopy(H5T_C_S1);
    // 9 is the exact length of "y:theta:x", so the fixed-length string holds those characters
    // without a terminator.
    H5Tset_size(type, 9);
    const hid_t scalar = H5Screate(H5S_SCALAR);
    const hid_t attr = H5Acreate2(data, "axes", type, scalar, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(H5Awrite(attr, type, "y:theta:x"), 0);
    H5Aclose(attr);
    H5Sclose(scalar);
    H5Tclose(type);
    H5Dclose(data);
    H5Sclose(space);
    H5Gclose(group);
    H5Fclose(file);
    VolumeSource source;
    std::string error;
    EXPECT_FALSE(OpenVolume(path, source, nullptr, error));
    // The message names the file, the dataset and the axes found.
    EXPECT_EQ(error, path + ": /exchange/data has axes 'y:theta:x', not z:y:x: it is not a volume");
}

}  // namespace
