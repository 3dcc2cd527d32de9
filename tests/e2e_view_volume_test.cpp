// sinoview volume on what the real sinorecon writes from a scan the tests
// make: the picture's size, each panel's every pixel against the slices'
// values and the contrast of the inscribed circle, the stack and the HDF5
// file drawn alike, --at, and every refusal with its exact message, status
// and no file left.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "imageio/grey_image.h"
#include "tests/hdf5_probe.h"
#include "imageio/png_writer.h"
#include "imageio/tiff_writer.h"
#include "imageio/volume_planes.h"

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using e2e::ScanDir;

constexpr int kWidth = 64;
constexpr int kRows = 6;
// The address space a deep volume's picture is drawn in: sinoview's own
// (its libraries and their arenas, under 100 MiB) and room to spare, not
// its planes read whole (that took over 512 MiB).
constexpr unsigned long kDeepCap = 256ul << 20;

// One scan for the suite, reconstructed four ways: the TIFF stack rec/,
// volume.h5, strided.h5 of layers 1, 3 and 5, and split/volume.h5 merged
// from the two parts of a split run.
class ViewVolume : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scan_ = std::make_unique<ScanDir>();
        const RunResult made =
            scan_->Run("makescan", {".", "--width", std::to_string(kWidth), "--rows",
                                    std::to_string(kRows), "--shots", "60", "--i0-every", "20",
                                    "--axis-offset", "1.25"});
        ASSERT_EQ(made.status, 0) << made.err;
        // The same volume from a run split in two, merged in split/.
        fs::create_directory(scan_->File("split"));
        for (const char* share : {"0/2", "1/2"}) {
            const RunResult r = scan_->Run("sinorecon", {"--quiet", "--centre", "31.25", "--format",
                                                         "hdf5", "--split", share, "--output-dir",
                                                         "split"});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const RunResult merged = e2e::Run(scan_->File("split"), "sinorecon", {"merge"});
        ASSERT_EQ(merged.status, 0) << merged.err;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--quiet", "--centre", "31.25"},
              std::vector<std::string>{"--quiet", "--centre", "31.25", "--format", "hdf5"},
              std::vector<std::string>{"--quiet", "--centre", "31.25", "--format", "hdf5",
                                       "--layers", "1:5:2", "--output", "strided.h5"}}) {
            const RunResult r = scan_->Run("sinorecon", args);
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static void TearDownTestSuite() { scan_.reset(); }

    // A copy of the scan to spoil.
    static void CopyScan(const ScanDir& to)
    {
        fs::copy(scan_->path(), to.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    static std::unique_ptr<ScanDir> scan_;
};

std::unique_ptr<ScanDir> ViewVolume::scan_;

// A whole volume, read without the reader under test: slice z of N x N
// values at z * N * N.
struct Volume {
    std::vector<float> values;
    std::vector<int> layers;
    float At(int z, int y, int x) const
    {
        return values[(static_cast<size_t>(z) * kWidth + y) * kWidth + x];
    }
};

Volume StackVolume(const ScanDir& dir)
{
    Volume v;
    for (int layer = 0; layer < kRows; ++layer) {
        int w = 0;
        int h = 0;
        std::vector<float> slice;
        std::string error;
        EXPECT_TRUE(ReadFloatTiff(dir.File(e2e::Format("rec/recon_%04d.tif", layer)), w, h, slice,
                                  error))
            << error;
        v.values.insert(v.values.end(), slice.begin(), slice.end());
        v.layers.push_back(layer);
    }
    return v;
}

Volume Hdf5Volume(const std::string& path)
{
    return {h5probe::ReadFloats(path, "/exchange/data").value_or(std::vector<float>{}),
            h5probe::ReadInts(path, "/process/sinorecon/layer").value_or(std::vector<int>{})};
}

// The planes through `at` (default: slice depth / 2, pixel 32, 32) and
// their contrast: the percentiles of the planes' pixels within 32 pixels of
// pixel (32, 32).
struct Expected {
    VolumePoint at;
    int depth = 0;
    std::vector<int> layers;
    std::vector<float> axial, across_y, across_x;  // rows of 64
    GreyRange range;
};

Expected Planes(const Volume& v, const VolumePoint* at)
{
    Expected e;
    e.depth = static_cast<int>(v.layers.size());
    e.layers = v.layers;
    e.at = at ? *at : VolumePoint{e.depth / 2, kWidth / 2, kWidth / 2};
    EXPECT_EQ(v.values.size(), static_cast<size_t>(e.depth) * kWidth * kWidth);
    const auto inside = [](int x, int y) { return (x - 32) * (x - 32) + (y - 32) * (y - 32) <= 32 * 32; };
    std::vector<float> circle;
    for (int y = 0; y < kWidth; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            e.axial.push_back(v.At(e.at.z, y, x));
            if (inside(x, y)) {
                circle.push_back(e.axial.back());
            }
        }
    }
    for (int z = 0; z < e.depth; ++z) {
        for (int i = 0; i < kWidth; ++i) {
            e.across_y.push_back(v.At(z, e.at.y, i));
            e.across_x.push_back(v.At(z, i, e.at.x));
            if (inside(i, e.at.y)) {
                circle.push_back(e.across_y.back());
            }
            if (inside(e.at.x, i)) {
                circle.push_back(e.across_x.back());
            }
        }
    }
    long long nonfinite = 0;
    e.range = PercentileRange(circle, nonfinite);
    return e;
}

std::string Line(const std::string& name, const Expected& e)
{
    const VolumePoint& at = e.at;
    return e2e::Format("%s: planes z = %d (layer %d), y = %d, x = %d of %d slices of %d x %d, "
                       "black at %g, white at %g\n",
                       name.c_str(), at.z, e.layers[static_cast<size_t>(at.z)], at.y, at.x,
                       e.depth, kWidth, kWidth, e.range.low, e.range.high);
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> grey;
    std::vector<uint8_t> Row(int x, int y, int length) const
    {
        const auto at = grey.begin() + static_cast<long>(y) * width + x;
        return {at, at + length};
    }
};

Picture ReadPicture(const std::string& path)
{
    Picture p;
    std::string error;
    EXPECT_TRUE(ReadGreyPng(path, p.width, p.height, p.grey, error)) << error;
    return p;
}

// The picture of 64 x 64 slices: the slice's column is 120 pixels wide (its
// 15-character label, 8 pixels a character), the planes across the slices
// 64, all 8 apart and from the edges; the axial panel is centred in its
// column at x = 8 + 28, the others at 136 and 208. The height holds the
// tallest panel (slices * stretch rows), its label band (20) and the gaps.
void ExpectPanels(const Picture& p, const Expected& e, int stretch)
{
    const int across = e.depth * stretch;
    ASSERT_EQ(p.width, 8 + 120 + 8 + 64 + 8 + 64 + 8);
    ASSERT_EQ(p.height, 8 + std::max(64, across) + 20 + 8);
    for (int y = 0; y < kWidth; ++y) {
        const auto row = e.axial.begin() + y * kWidth;
        ASSERT_EQ(p.Row(36, 8 + y, kWidth), ToGrey(std::vector<float>(row, row + kWidth), e.range))
            << "axial row " << y;
    }
    // The ticks where the planes cut each other: 4 pixels long in the
    // margin, 2 from the panel, left of the panels at the rows of y and of
    // slice z, above them at the columns of x, x and y.
    const auto pixel = [&](int x, int y) { return p.grey[static_cast<size_t>(y) * p.width + x]; };
    const uint8_t ground = pixel(0, 0);
    for (int i = 0; i < kWidth; ++i) {
        EXPECT_EQ(pixel(36 + i, 4), i == e.at.x ? 255 : ground) << "above the slice, column " << i;
        EXPECT_EQ(pixel(136 + i, 4), i == e.at.x ? 255 : ground) << "above row plane, column " << i;
        EXPECT_EQ(pixel(208 + i, 4), i == e.at.y ? 255 : ground) << "above column plane, column " << i;
        EXPECT_EQ(pixel(32, 8 + i), i == e.at.y ? 255 : ground) << "left of the slice, row " << i;
    }
    for (int r = 0; r < across; ++r) {
        EXPECT_EQ(pixel(132, 8 + r), r / stretch == e.at.z ? 255 : ground) << "row plane, row " << r;
        EXPECT_EQ(pixel(204, 8 + r), r / stretch == e.at.z ? 255 : ground) << "column plane, row " << r;
    }
    for (int r = 0; r < across; ++r) {
        const auto y_row = e.across_y.begin() + (r / stretch) * kWidth;
        const auto x_row = e.across_x.begin() + (r / stretch) * kWidth;
        ASSERT_EQ(p.Row(136, 8 + r, kWidth), ToGrey(std::vector<float>(y_row, y_row + kWidth), e.range))
            << "row plane, picture row " << r;
        ASSERT_EQ(p.Row(208, 8 + r, kWidth), ToGrey(std::vector<float>(x_row, x_row + kWidth), e.range))
            << "column plane, picture row " << r;
    }
}

// The middle slice is z = 3 of 6 (layer 3), through pixel (32, 32); the
// stack, rec/ itself, the HDF5 file of the same run and the merged file of
// a split run draw the same picture.
TEST_F(ViewVolume, StackAndHdf5FileGiveOnePictureOfTheMiddle)
{
    ScanDir dir;
    CopyScan(dir);
    const Expected e = Planes(StackVolume(dir), nullptr);
    ASSERT_EQ(e.at.z, 3);
    struct Case {
        std::vector<std::string> args;
        std::string name;
    };
    for (const Case& c : {Case{{"volume", "."}, "rec_planes.png"},
                          Case{{"volume", "rec", "-o", "from_rec.png"}, "from_rec.png"},
                          Case{{"volume", "volume.h5"}, "volume_planes.png"},
                          Case{{"volume", "split/volume.h5"}, "split/volume_planes.png"}}) {
        const RunResult r = dir.Run("sinoview", c.args);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.out, Line(c.name, e));
        ExpectPanels(ReadPicture(dir.File(c.name)), e, 11);  // 6 slices x 11 = 66 rows
    }
    EXPECT_EQ(dir.Read("from_rec.png"), dir.Read("rec_planes.png"));
    EXPECT_EQ(dir.Read("volume_planes.png"), dir.Read("rec_planes.png"));
    EXPECT_EQ(dir.Read("split/volume_planes.png"), dir.Read("rec_planes.png"));
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
}

TEST_F(ViewVolume, AtChoosesThePlanesAndLabelsTheLayer)
{
    ScanDir dir;
    CopyScan(dir);
    const VolumePoint at{1, 20, 45};
    const Expected e = Planes(Hdf5Volume(dir.File("volume.h5")), &at);
    const RunResult r = dir.Run("sinoview", {"volume", "volume.h5", "--at", "1,20,45", "-o", "at.png"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Line("at.png", e));
    ExpectPanels(ReadPicture(dir.File("at.png")), e, 11);

    // Layers 1, 3, 5: the middle is z = 1, layer 3; 3 slices x 22 = 66 rows.
    const Expected strided = Planes(Hdf5Volume(dir.File("strided.h5")), nullptr);
    ASSERT_EQ(strided.layers, (std::vector<int>{1, 3, 5}));
    const RunResult s = dir.Run("sinoview", {"volume", "strided.h5", "--output-dir", "rec"});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(s.out, Line("rec/strided_planes.png", strided));
    EXPECT_EQ(s.out.substr(0, 37), "rec/strided_planes.png: planes z = 1 ");
    ExpectPanels(ReadPicture(dir.File("rec/strided_planes.png")), strided, 22);
}

// Every file under the directory with its bytes, and every directory.
std::map<std::string, std::string> Snapshot(const ScanDir& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = fs::relative(entry.path(), dir.path()).string();
        const auto bytes = entry.is_directory() ? std::nullopt : dir.Read(name);
        files[name] = bytes ? std::string(bytes->begin(), bytes->end()) : "(directory)";
    }
    return files;
}

struct Refusal {
    const char* name;
    void (*spoil)(const ScanDir&);
    std::vector<std::string> args;
    int status;
    std::string err;  // DIR for the directory
};

void NoSpoil(const ScanDir&) {}

const Refusal kRefusals[] = {
    {"--at past the slices", NoSpoil, {"volume", ".", "--at", "6,0,0"}, 2,
     "sinoview: --at 6,0,0 lies outside the volume: z is 0 to 5, y and x 0 to 63\n"},
    {"--at past the columns", NoSpoil, {"volume", "volume.h5", "--at", "0,0,64"}, 2,
     "sinoview: --at 0,0,64 lies outside the volume: z is 0 to 5, y and x 0 to 63\n"},
    {"--at of two numbers", NoSpoil, {"volume", ".", "--at", "1,2"}, 2,
     "sinoview: --at takes Z,Y,X, three whole numbers (the slice, the row and the column), "
     "not '1,2'\n"},
    {"--at negative", NoSpoil, {"volume", ".", "--at=-1,2,3"}, 2,
     "sinoview: --at takes Z,Y,X, three whole numbers (the slice, the row and the column), "
     "not '-1,2,3'\n"},
    {"no such directory", NoSpoil, {"volume", "nowhere"}, 1,
     "sinoview: cannot read nowhere: No such file or directory; give sinorecon's HDF5 file or "
     "the directory of its slices\n"},
    {"a slice cut short",
     [](const ScanDir& d) { fs::resize_file(d.File("rec/recon_0002.tif"), 5000); },
     {"volume", "."}, 1, "sinoview: rec/recon_0002.tif is cut short: its header points past the file's end; make it again\n"},
    {"a slice missing", [](const ScanDir& d) { d.Remove("rec/recon_0004.tif"); }, {"volume", "rec"},
     1,
     "sinoview: rec/recon_0004.tif is missing: rec/centres.csv lists layer 4; run sinorecon "
     "again to make the whole volume\n"},
    {"a slice of another size",
     [](const ScanDir& d) {
         FloatTiffWriter w;
         std::string error;
         const std::vector<float> values(32 * 32, 1.0f);
         ASSERT_TRUE(w.Open(d.File("rec/recon_0001.tif"), 32, 32, error) &&
                     w.WriteRows(values.data(), 32, error) && w.Close(error));
     },
     {"volume", "rec"}, 1,
     "sinoview: rec/recon_0001.tif is 32 pixels a side, rec/recon_0000.tif 64: the slices of "
     "one volume are of one size\n"},
    {"a merged file without a part", [](const ScanDir& d) { d.Remove("split/volume.1-of-2.h5"); },
     {"volume", "split/volume.h5"}, 1,
     "sinoview: split/volume.h5: its layers 3:5 lie in split/volume.1-of-2.h5, which is missing; "
     "put the part files beside the merged file (sinorecon merge names them there)\n"},
    {"a file that is no volume", [](const ScanDir& d) { d.WriteText("notes.txt", "a note\n"); },
     {"volume", "notes.txt"}, 1, "sinoview: cannot read notes.txt as HDF5: file signature not found\n"},
    {"a picture over a slice read", NoSpoil, {"volume", "rec", "-o", "rec/recon_0000.tif"}, 2,
     "sinoview: -o rec/recon_0000.tif is the slice rec/recon_0000.tif, which this run reads: "
     "no output may replace a file the run reads; choose another name\n"},
    {"an --output-dir that is a file", NoSpoil, {"volume", "rec", "--output-dir", "rec/centres.csv"},
     2, "sinoview: --output-dir rec/centres.csv is not a directory\n"},
    {"a bad --range", NoSpoil, {"volume", "rec", "--range", "3:1"}, 2,
     "sinoview: --range takes LO:HI, two finite numbers with LO < HI, not '3:1'\n"},
};

TEST_F(ViewVolume, RefusalsSayWhyAndWriteNothing)
{
    for (const Refusal& c : kRefusals) {
        ScanDir dir;
        CopyScan(dir);
        c.spoil(dir);
        const auto before = Snapshot(dir);
        const RunResult r = dir.Run("sinoview", c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(Snapshot(dir), before) << c.name;
        EXPECT_EQ(dir.Read("rec/recon_0000.tif"), scan_->Read("rec/recon_0000.tif")) << c.name;
    }
}

// A volume of 2^20 slices of 16 x 16 (kMaxVolumeSlices), a sparse file of
// zeros but its middle slice. Read whole, its two planes across the slices
// would take 128 MiB and the pixels of their contrast as much again; read
// in bands of 128 slices, each shrunk as it is read, they take 64 KiB, and
// the run fits an address space that leaves no room for the whole planes.
// The picture is of planes of 8192 rows, the slice shrunk to one pixel.
TEST(ViewDeepVolume, IsDrawnInTheMemoryOfItsPicture)
{
#ifdef SINO_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit a capped address space";
#else
    constexpr hsize_t kDepth = hsize_t{1} << 20;
    constexpr hsize_t kSide = 16;
    ScanDir dir;
    {
        const hid_t file = H5Fcreate(dir.File("deep.h5").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT,
                                     H5P_DEFAULT);
        const hid_t group = H5Gcreate2(file, "exchange", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const hsize_t dims[3] = {kDepth, kSide, kSide};
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_alloc_time(create, H5D_ALLOC_TIME_EARLY);
        H5Pset_fill_time(create, H5D_FILL_TIME_NEVER);
        const hid_t data = H5Dcreate2(group, "data", H5T_IEEE_F32LE, space, H5P_DEFAULT, create,
                                      H5P_DEFAULT);
        ASSERT_GE(data, 0);
        std::vector<float> middle(kSide * kSide);
        for (size_t i = 0; i < middle.size(); ++i) {
            middle[i] = static_cast<float>(i);
        }
        const hsize_t at[3] = {kDepth / 2, 0, 0};
        const hsize_t count[3] = {1, kSide, kSide};
        const hid_t memory = H5Screate_simple(3, count, nullptr);
        H5Sselect_hyperslab(space, H5S_SELECT_SET, at, nullptr, count, nullptr);
        EXPECT_GE(H5Dwrite(data, H5T_NATIVE_FLOAT, memory, space, H5P_DEFAULT, middle.data()), 0);
        H5Sclose(memory);
        H5Dclose(data);
        H5Pclose(create);
        H5Sclose(space);
        H5Gclose(group);
        H5Fclose(file);
    }
    ASSERT_GE(fs::file_size(dir.File("deep.h5")), kDepth * kSide * kSide * 4);
    e2e::ChildLimits limits;
    limits.address_space = kDeepCap;
    const RunResult r = dir.Run("sinoview", {"volume", "deep.h5"}, limits);
    EXPECT_FALSE(r.signalled) << r.status;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "deep_planes.png: planes z = 524288 (layer 524288), y = 8, x = 8 of 1048576 "
                     "slices of 16 x 16, black at 0, white at 0\n");
    // Three columns 8 apart and from the edges, as wide as their labels (8
    // pixels a character: "z = 524288 (layer 524288)", "y = 8", "x = 8");
    // the planes' 8192 rows, the label band (20) and the margins.
    const Picture p = ReadPicture(dir.File("deep_planes.png"));
    EXPECT_EQ(p.width, 8 + 25 * 8 + 8 + 5 * 8 + 8 + 5 * 8 + 8);
    EXPECT_EQ(p.height, 8 + 8192 + 20 + 8);
#endif
}

}  // namespace
