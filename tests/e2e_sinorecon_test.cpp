// sinorecon on scans the tests write: its slices are the reconstruction of
// the sinograms sinobatch makes, whatever the jobs, stride or split; the
// centre line follows a tilted axis; the HDF5 volume holds the TIFF slices;
// failures leave nothing partial under a final name; the peak memory stays
// within --memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/batch_options.h"
#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"
#include "tests/held_log.h"
#include "recon/reconstruction.h"
#include "recon/rings/remove_rings.h"
#include "safety/run_lock.h"
#include "safety/temporary_files.h"
#include "imageio/tiff_writer.h"

namespace {

constexpr int kWidth = 64;
constexpr int kRows = 6;
constexpr int kShots = 60;
constexpr const char* kCentre = "31.25";

void MakeScan(const e2e::ScanDir& dir, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = {".",       "--width",    std::to_string(kWidth),
                                     "--rows",  std::to_string(kRows), "--shots",
                                     std::to_string(kShots), "--i0-every", "20",
                                     "--axis-offset", "1.25"};
    args.insert(args.end(), extra.begin(), extra.end());
    const e2e::RunResult made = dir.Run("makescan", args);
    ASSERT_EQ(made.status, 0) << made.err;
}

std::string SliceFile(int layer)
{
    return e2e::Format("rec/recon_%04d.tif", layer);
}

std::vector<float> SliceValues(const e2e::ScanDir& dir, const std::string& name, int& size)
{
    int width = 0;
    std::vector<float> values;
    std::string error;
    EXPECT_TRUE(ReadFloatTiff(dir.File(name), width, size, values, error)) << error;
    EXPECT_EQ(width, size) << name;
    return values;
}

std::string Description(const e2e::ScanDir& dir, const std::string& name)
{
    TIFF* t = TIFFOpen(dir.File(name).c_str(), "r");
    if (t == nullptr) {
        return "(cannot open)";
    }
    char* text = nullptr;
    std::string found = TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &text) == 1 && text ? text : "";
    TIFFClose(t);
    return found;
}

// Layer -> sinogram rows, as sinobatch makes them (the same engine).
std::map<int, std::vector<double>> BatchSinograms(const e2e::ScanDir& dir, int first, int last)
{
    const e2e::RunResult batch =
        dir.Run("sinobatch", {"--quiet", "--layers", e2e::Format("%d:%d", first, last)});
    EXPECT_EQ(batch.status, 0) << batch.err;
    std::map<int, std::vector<double>> rows;
    for (int layer = first; layer <= last; ++layer) {
        const std::string name = e2e::Format("s%04d.sin", layer);
        rows[layer] = e2e::BytesToDoubles(dir.Read(name).value_or(std::vector<uint8_t>{}));
        dir.Remove(name);
        dir.Remove(e2e::Format("s%04d.tmp", layer));
    }
    dir.Remove("sinobatch.log");
    return rows;
}

// Every file of rec/, with its bytes.
std::map<std::string, std::string> RecFiles(const e2e::ScanDir& dir)
{
    std::map<std::string, std::string> files;
    for (int layer = 0; layer < 64; ++layer) {
        if (auto bytes = dir.Read(SliceFile(layer))) {
            files[SliceFile(layer)] = std::string(bytes->begin(), bytes->end());
        }
    }
    if (auto table = dir.ReadText("rec/centres.csv")) {
        files["rec/centres.csv"] = *table;
    }
    return files;
}

// Names in rec/ that are not a finished slice or table: temporaries.
std::vector<std::string> Leftovers(const e2e::ScanDir& dir)
{
    std::vector<std::string> names;
    const std::regex final_name(R"(recon_\d{4}\.tif|centres(\.\d+-of-\d+)?\.csv)");
    FILE* list = popen(("ls -A " + dir.File("rec") + " 2>/dev/null").c_str(), "r");
    char line[512];
    while (list && std::fgets(line, sizeof line, list)) {
        std::string name(line);
        name.pop_back();
        if (!std::regex_match(name, final_name)) {
            names.push_back(name);
        }
    }
    if (list) {
        pclose(list);
    }
    return names;
}

std::string CentreTable(int first, int last, int step, const std::string& centre)
{
    std::string text = "layer,centre\n";
    for (int layer = first; layer <= last; layer += step) {
        text += std::to_string(layer) + "," + centre + "\n";
    }
    return text;
}

std::string ExpectedDescription(int layer, const char* method, const std::string& centre_from)
{
    return e2e::Format("sinorecon slice\nlayer: %d\ncentre: 31.250000 px\nmethod: %s\n"
                       "filter: ramp\nsize: %d\narc: 180 degrees\npixel size: not given\n"
                       "centre from: %s\nstripe removal: none\noutside the circle: 0\n"
                       "version: sinorecon 1.0.0\n",
                       layer, method, kWidth, centre_from.c_str());
}

class ReconMethodRun : public ::testing::TestWithParam<const char*> {};

// Each slice holds the reconstruction of that layer's sinogram, as
// sinobatch makes it, by the library's one function, bit for bit; each file
// says how it was made; the table lists the centre of every layer.
TEST_P(ReconMethodRun, SlicesAreTheLibrarysReconstructionOfTheBatchSinograms)
{
    const std::string method = GetParam();
    e2e::ScanDir dir;
    MakeScan(dir);
    const std::map<int, std::vector<double>> sinograms = BatchSinograms(dir, 0, kRows - 1);

    const e2e::RunResult r =
        dir.Run("sinorecon", {"--quiet", "--centre", kCentre, "--method", method, "--jobs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ReconSettings settings;
    settings.width = kWidth;
    settings.shots = kShots;
    settings.size = kWidth;
    ASSERT_TRUE(ParseReconMethod(method, settings.method));
    for (const auto& [layer, rows] : sinograms) {
        ASSERT_EQ(rows.size(), static_cast<size_t>(kWidth * kShots)) << layer;
        std::vector<float> expected;
        std::string error;
        ASSERT_TRUE(ReconstructOnce(settings, rows.data(), std::stod(kCentre), 1, expected, error))
            << error;
        int size = 0;
        const std::vector<float> slice = SliceValues(dir, SliceFile(layer), size);
        EXPECT_EQ(size, kWidth);
        ASSERT_EQ(slice.size(), expected.size()) << layer;
        EXPECT_EQ(std::memcmp(slice.data(), expected.data(), slice.size() * sizeof(float)), 0)
            << SliceFile(layer);
        EXPECT_EQ(Description(dir, SliceFile(layer)),
                  ExpectedDescription(layer, method.c_str(), "--centre 31.25"));
    }
    EXPECT_EQ(dir.ReadText("rec/centres.csv"), CentreTable(0, kRows - 1, 1, "31.250000"));
    EXPECT_FALSE(dir.Exists("s0000.sin"));
    EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Methods, ReconMethodRun, ::testing::Values("fast", "direct"));

// sinoview's trial slice and sinorecon's slice of the same sinogram file are
// the same values, for each method and each treatment of the outside: a
// user who chose a centre with sinoview gets that slice in the volume.
TEST(ReconAndView, SameSliceFromTheSameSinogram)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet", "--layers", "2:2"}).status, 0);
    for (const char* method : {"fast", "direct"}) {
        for (const char* outside : {"zero", "keep"}) {
            SCOPED_TRACE(std::string(method) + ", outside " + outside);
            const e2e::RunResult view =
                dir.Run("sinoview", {"slice", "s0002.sin", "--centre", kCentre, "--method", method,
                                     "--outside", outside, "--tiff", "view.tif", "-o", "view.png"});
            ASSERT_EQ(view.status, 0) << view.err;
            const e2e::RunResult recon =
                dir.Run("sinorecon", {"s0002.sin", "--quiet", "--centre", kCentre, "--method",
                                      method, "--outside", outside});
            ASSERT_EQ(recon.status, 0) << recon.err;
            int view_size = 0;
            int recon_size = 0;
            const std::vector<float> viewed = SliceValues(dir, "view.tif", view_size);
            const std::vector<float> made = SliceValues(dir, SliceFile(2), recon_size);
            ASSERT_EQ(view_size, kWidth);
            ASSERT_EQ(recon_size, kWidth);
            ASSERT_EQ(viewed.size(), made.size());
            EXPECT_EQ(std::memcmp(viewed.data(), made.data(), made.size() * sizeof(float)), 0);
            // A slice of the object, not two empty pictures.
            EXPECT_NE(std::count(made.begin(), made.end(), 0.0f), static_cast<long>(made.size()));
        }
    }
}

// With --rings each slice is the library's slice of the sinogram sinobatch
// makes, cleaned by the one stripe-removal function in double before the
// filter: the same cleaning as sinobatch --rings stores (rounded there).
TEST(ReconRings, SlicesAreOfTheCleanedBatchSinograms)
{
    e2e::ScanDir dir;
    MakeScan(dir, {"--seed", "21", "--stripe", "20:1.3", "--stripe", "41:dead", "--stripe",
                   "30-32:0.8"});
    const std::map<int, std::vector<double>> sinograms = BatchSinograms(dir, 1, 2);
    const e2e::RunResult r = dir.Run("sinorecon", {"--quiet", "--layers", "1:2", "--centre",
                                                   kCentre, "--rings", "--jobs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ReconSettings settings;
    settings.width = kWidth;
    settings.shots = kShots;
    settings.size = kWidth;
    RingOptions rings;
    rings.enabled = true;
    for (auto [layer, rows] : sinograms) {
        std::vector<float> plain;
        std::string error;
        ASSERT_TRUE(ReconstructOnce(settings, rows.data(), std::stod(kCentre), 1, plain, error));
        RingWorkspace workspace;
        RemoveRings(rows.data(), kShots, kWidth, rings, workspace);
        std::vector<float> expected;
        ASSERT_TRUE(ReconstructOnce(settings, rows.data(), std::stod(kCentre), 1, expected, error))
            << error;
        int size = 0;
        const std::vector<float> slice = SliceValues(dir, SliceFile(layer), size);
        ASSERT_EQ(slice.size(), expected.size()) << layer;
        EXPECT_EQ(std::memcmp(slice.data(), expected.data(), slice.size() * sizeof(float)), 0)
            << SliceFile(layer);
        // The stripes were there to remove: the cleaned slice is not the plain one.
        EXPECT_NE(std::memcmp(slice.data(), plain.data(), slice.size() * sizeof(float)), 0);
        EXPECT_NE(Description(dir, SliceFile(layer)).find(DescribeRings(rings, kWidth) + "\n"),
                  std::string::npos)
            << Description(dir, SliceFile(layer));
    }
}

// One run on 1 job, on 4 jobs and over a stride write the same bytes for
// the same layer.
TEST(ReconRun, BytesDoNotDependOnJobsOrStride)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinorecon", {"--quiet", "--centre", kCentre, "--jobs", "1"}).status, 0);
    const std::map<std::string, std::string> one = RecFiles(dir);
    ASSERT_EQ(one.size(), static_cast<size_t>(kRows + 1));
    const e2e::RunResult four = dir.Run("sinorecon", {"--quiet", "--centre", kCentre, "--jobs", "4"});
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(RecFiles(dir), one);

    dir.Remove("rec/centres.csv");
    for (int layer = 0; layer < kRows; ++layer) {
        dir.Remove(SliceFile(layer));
    }
    const e2e::RunResult stride =
        dir.Run("sinorecon", {"--centre", kCentre, "--jobs", "2", "--layers", "1:5:2"});
    ASSERT_EQ(stride.status, 0) << stride.err;
    const std::regex err(" nshot = 60, NI0 = 4, total = 66 \n"
                         "sinorecon: layers 1:5:2 in 1 block of up to 3, 2 jobs; 67 images, "
                         "[0-9.]+ KiB of rows per layer\n"
                         "sinorecon: block 1/1, layers 1:5: 67 images, [0-9.]+ KiB read in "
                         "[0-9.]+ s \\([0-9.]+ MiB/s\\); 3 layers made, 0 failed in [0-9.]+ s\n"
                         "sinorecon: 3 layers \\(1:5:2\\) made in [0-9.]+ s\n");
    EXPECT_TRUE(std::regex_match(stride.err, err)) << stride.err;
    std::map<std::string, std::string> expected;
    for (int layer = 1; layer <= 5; layer += 2) {
        expected[SliceFile(layer)] = one.at(SliceFile(layer));
    }
    expected["rec/centres.csv"] = CentreTable(1, 5, 2, "31.250000");
    EXPECT_EQ(RecFiles(dir), expected);
}

// The true axis of every row of a scan whose axis is tilted, as makescan
// prints it.
std::map<int, double> TrueAxis(const std::string& printed)
{
    std::map<int, double> axis;
    std::istringstream in(printed);
    std::string line;
    while (std::getline(in, line)) {
        int row = 0;
        double x = 0;
        if (std::sscanf(line.c_str(), "row %d axis %lf", &row, &x) == 2) {
            axis[row] = x;
        }
    }
    return axis;
}

// --centre fit (the default) samples layers spread over the range, fits
// the line and reconstructs every layer at it: within 0.1 px of the true
// axis of a tilted scan, every recorded centre on one straight line, each
// slice's description the table's value.
TEST(ReconCentre, TiltedAxisIsFollowedByTheFittedLine)
{
    e2e::ScanDir dir;
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", "128", "--rows", "40", "--shots", "120",
                             "--axis-offset", "3.5", "--axis-tilt", "0.15", "--print-axis"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::map<int, double> axis = TrueAxis(made.out);
    ASSERT_EQ(axis.size(), 40u);

    const e2e::RunResult r = dir.Run("sinorecon", {"--quiet", "--size", "32", "--jobs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 40 layers: every second one is sampled, 20 in all.
    const std::regex out("centre: line through 20 of 20 layers sampled: ([0-9.]+) px at layer 0, "
                         "([0-9.]+) px at layer 39, tilt (0\\.1[45][0-9]*) px per row\n");
    std::smatch ends;
    ASSERT_TRUE(std::regex_match(r.out, ends, out)) << r.out;
    EXPECT_NEAR(std::stod(ends[1]), axis.at(0), 0.1);
    EXPECT_NEAR(std::stod(ends[2]), axis.at(39), 0.1);
    EXPECT_TRUE(std::regex_match(r.out, out)) << r.out;
    EXPECT_EQ(r.err, "");
    const std::string table = dir.ReadText("rec/centres.csv").value_or("");
    std::istringstream in(table);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "layer,centre");
    std::vector<double> centres;
    while (std::getline(in, line)) {
        int layer = -1;
        double centre = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf", &layer, &centre), 2) << line;
        ASSERT_EQ(layer, static_cast<int>(centres.size()));
        EXPECT_NEAR(centre, axis.at(layer), 0.1) << "layer " << layer;
        EXPECT_NE(Description(dir, SliceFile(layer)).find(e2e::Format("\ncentre: %.6f px\n", centre)),
                  std::string::npos)
            << layer;
        centres.push_back(centre);
    }
    ASSERT_EQ(centres.size(), 40u);
    const double tilt = (centres.back() - centres.front()) / 39.0;
    for (size_t layer = 0; layer < centres.size(); ++layer) {
        EXPECT_NEAR(centres[layer], centres.front() + tilt * static_cast<double>(layer), 2e-6)
            << "layer " << layer << " is off the line";
    }
}

// The HDF5 volume holds the TIFF run's slices, in layer order, with the
// layers, the centres and how they were made.
TEST(ReconFormats, Hdf5VolumeHoldsTheSlicesOfTheTiffRun)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinorecon", {"--quiet", "--centre", kCentre, "--layers", "1:4"}).status, 0);
    const e2e::RunResult r = dir.Run(
        "sinorecon", {"--quiet", "--centre", kCentre, "--layers", "1:4", "--format", "hdf5",
                      "--output", "v.h5", "--pixel-size", "0.65", "--method", "fast"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string file = dir.File("v.h5");
    const h5probe::DatasetShape shape = h5probe::Describe(file, "/exchange/data");
    ASSERT_TRUE(shape.found);
    EXPECT_EQ(shape.type_class, H5T_FLOAT);
    EXPECT_EQ(shape.type_size, 4u);
    EXPECT_EQ(shape.dims, (std::vector<hsize_t>{4, kWidth, kWidth}));
    EXPECT_EQ(shape.chunk, (std::vector<hsize_t>{1, kWidth, kWidth}));
    EXPECT_EQ(h5probe::StringAttribute(file, "/exchange/data", "axes"), "z:y:x");
    EXPECT_EQ(h5probe::ReadInts(file, "/process/sinorecon/layer"), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(h5probe::ReadDoubles(file, "/process/sinorecon/centre"),
              (std::vector<double>{31.25, 31.25, 31.25, 31.25}));
    EXPECT_EQ(h5probe::IntAttribute(file, "/process/sinorecon", "complete"), 1);
    EXPECT_EQ(h5probe::IntAttribute(file, "/process/sinorecon", "size"), kWidth);
    EXPECT_EQ(h5probe::StringAttribute(file, "/process/sinorecon", "method"), "fast");
    EXPECT_EQ(h5probe::StringAttribute(file, "/process/sinorecon", "filter"), "ramp");
    EXPECT_EQ(h5probe::StringAttribute(file, "/process/sinorecon", "centre_mode"), "--centre 31.25");
    const std::optional<std::vector<float>> data = h5probe::ReadFloats(file, "/exchange/data");
    ASSERT_TRUE(data.has_value());
    std::vector<float> slices;
    for (int layer = 1; layer <= 4; ++layer) {
        int size = 0;
        const std::vector<float> slice = SliceValues(dir, SliceFile(layer), size);
        slices.insert(slices.end(), slice.begin(), slice.end());
    }
    ASSERT_EQ(data->size(), slices.size());
    EXPECT_EQ(std::memcmp(data->data(), slices.data(), slices.size() * sizeof(float)), 0);
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
}

// Four tasks of a split run, each with --centre fit, write together what
// one run writes: the same slices, byte for byte (every task fits the same
// line), each its share's centre table; with hdf5, each its part.
TEST(ReconSplit, FourSharesMakeWhatOneRunMakes)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    const e2e::RunResult whole = dir.Run("sinorecon", {"--quiet", "--jobs", "2"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::map<std::string, std::string> one = RecFiles(dir);
    ASSERT_EQ(one.size(), static_cast<size_t>(kRows + 1));
    ASSERT_EQ(dir.Run("sinorecon", {"--quiet", "--format", "hdf5"}).status, 0);
    const std::optional<std::vector<float>> volume =
        h5probe::ReadFloats(dir.File("volume.h5"), "/exchange/data");
    ASSERT_TRUE(volume.has_value());
    const std::string table = one.at("rec/centres.csv");
    dir.Remove("rec/centres.csv");
    for (int layer = 0; layer < kRows; ++layer) {
        dir.Remove(SliceFile(layer));
    }
    // Shares of 6 layers in 4: 0:1, 2:3, 4, 5.
    const int firsts[] = {0, 2, 4, 5, 6};
    size_t at = 0;
    for (int task = 0; task < 4; ++task) {
        const std::string split = e2e::Format("%d/4", task);
        const e2e::RunResult r = dir.Run("sinorecon", {"--quiet", "--split", split});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, whole.out) << split;
        const e2e::RunResult h = dir.Run("sinorecon", {"--quiet", "--split", split, "--format", "hdf5"});
        ASSERT_EQ(h.status, 0) << h.err;
        const std::string part = dir.File(e2e::Format("volume.%d-of-4.h5", task));
        EXPECT_EQ(h5probe::IntAttribute(part, "/process/sinorecon", "split_count"), 4);
        const std::optional<std::vector<float>> values = h5probe::ReadFloats(part, "/exchange/data");
        ASSERT_TRUE(values.has_value());
        const size_t count = static_cast<size_t>(firsts[task + 1] - firsts[task]) * kWidth * kWidth;
        ASSERT_EQ(values->size(), count) << split;
        EXPECT_EQ(std::memcmp(values->data(), volume->data() + at, count * sizeof(float)), 0) << split;
        at += count;
        // The share's table: the share it is, then its layers' lines of the
        // whole run's table.
        std::string expected = e2e::Format("# share %d of 4 of layers 0:5; sinorecon merge joins "
                                           "the shares into centres.csv\n",
                                           task) +
                               "layer,centre\n";
        std::istringstream lines(table);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            const int layer = std::stoi(line);
            if (layer >= firsts[task] && layer < firsts[task + 1]) {
                expected += line + "\n";
            }
        }
        EXPECT_EQ(dir.ReadText(e2e::Format("rec/centres.%d-of-4.csv", task)), expected) << split;
    }
    for (int layer = 0; layer < kRows; ++layer) {
        EXPECT_EQ(dir.Read(SliceFile(layer)).value_or(std::vector<uint8_t>{}),
                  std::vector<uint8_t>(one.at(SliceFile(layer)).begin(), one.at(SliceFile(layer)).end()))
            << SliceFile(layer);
    }
    // The merge joins the parts and the tables into what the one run wrote.
    dir.Remove("volume.h5");
    const e2e::RunResult merged = dir.Run("sinorecon", {"merge"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out + merged.err, "");
    EXPECT_EQ(dir.ReadText("rec/centres.csv"), table);
    EXPECT_EQ(h5probe::ReadFloats(dir.File("volume.h5"), "/exchange/data"), volume);
    EXPECT_EQ(h5probe::ReadInts(dir.File("volume.h5"), "/process/sinorecon/layer"),
              (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(h5probe::IntAttribute(dir.File("volume.h5"), "/process/sinorecon", "complete"), 1);
    EXPECT_FALSE(h5probe::HasAttribute(dir.File("volume.h5"), "/process/sinorecon", "split_count"));
    EXPECT_EQ(h5probe::StringAttribute(dir.File("volume.h5"), "/exchange/data", "axes"), "z:y:x");
    // A missing part or table is refused by name, and nothing is replaced.
    dir.Remove("volume.2-of-4.h5");
    const e2e::RunResult refused = dir.Run("sinorecon", {"merge", "--output", "again.h5"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "sinorecon merge: cannot merge the 4 parts in .: layers 4:4 missing: "
                           "volume.2-of-4.h5 (no such file)\n");
    EXPECT_FALSE(dir.Exists("again.h5"));
    dir.Remove("rec/centres.1-of-4.csv");
    const e2e::RunResult no_table = dir.Run("sinorecon", {"merge"});
    EXPECT_EQ(no_table.status, 1);
    EXPECT_EQ(no_table.err, "sinorecon merge: cannot merge the 4 centre tables in rec: "
                            "layers 2:3 missing: rec/centres.1-of-4.csv (no such file)\n");
    EXPECT_EQ(dir.ReadText("rec/centres.csv"), table);
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
}

// The tasks of a split run side by side: while another task still writes
// its share (its lock held here), a task's first pass of --centre fit reads
// layers of every share but claims none, and the task makes its own.
TEST(ReconSplit, ATaskRunsBesideAnotherTaskStillWriting)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    TemporaryFiles temporaries;
    RunLock other(temporaries);
    RunClaim share;
    share.program = "sinorecon";
    share.first_layer = 4;  // task 2 of 4 over 6 layers
    share.last_layer = 4;
    share.files = {"volume.2-of-4.h5", "sinorecon-2-of-4.log"};
    std::string error;
    ASSERT_TRUE(other.Acquire(dir.path(), share, error)) << error;
    for (const char* format : {"hdf5", "tiff"}) {
        const e2e::RunResult r =
            dir.Run("sinorecon", {"--quiet", "--split", "3/4", "--format", format});
        EXPECT_EQ(r.status, 0) << format << ": " << r.err;
        EXPECT_EQ(r.err, "") << format;
    }
    EXPECT_TRUE(dir.Exists("volume.3-of-4.h5"));
    EXPECT_TRUE(dir.Exists(SliceFile(5)));
    EXPECT_FALSE(dir.Exists(SliceFile(4)));
}

// sinorecon FILE... on the sinograms sinobatch wrote (raw, and layers of
// its HDF5 file) writes what the run from the scan writes from the same
// values; a file whose layer cannot be told is refused.
TEST(ReconFiles, SinogramFilesGiveTheScanRunsSlices)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinorecon", {"--quiet", "--centre", kCentre}).status, 0);
    const std::map<std::string, std::string> scan_run = RecFiles(dir);
    for (const auto& [name, bytes] : scan_run) {
        dir.Remove(name);
    }
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet"}).status, 0);
    std::vector<std::string> args = {"--quiet", "--centre", kCentre, "--jobs", "2"};
    for (int layer = kRows - 1; layer >= 0; --layer) {
        args.push_back(e2e::Format("s%04d.sin", layer));
    }
    const e2e::RunResult r = dir.Run("sinorecon", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(RecFiles(dir), scan_run);

    // float32 sinograms: the values the file holds, reconstructed by the library.
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet", "--format", "hdf5"}).status, 0);
    const e2e::RunResult h5 = dir.Run("sinorecon", {"--quiet", "--centre", kCentre, "--format",
                                                    "hdf5", "--output", "v.h5", "sinograms.h5",
                                                    "--layers", "1:5:2"});
    ASSERT_EQ(h5.status, 0) << h5.err;
    const std::optional<std::vector<float>> sinograms =
        h5probe::ReadFloats(dir.File("sinograms.h5"), "/exchange/data");
    const std::optional<std::vector<float>> slices =
        h5probe::ReadFloats(dir.File("v.h5"), "/exchange/data");
    ASSERT_TRUE(sinograms.has_value() && slices.has_value());
    ASSERT_EQ(slices->size(), 3u * kWidth * kWidth);
    ReconSettings settings;
    settings.width = kWidth;
    settings.shots = kShots;
    settings.size = kWidth;
    for (int k = 0; k < 3; ++k) {
        const int layer = 1 + 2 * k;
        const size_t values = static_cast<size_t>(kWidth) * kShots;
        const std::vector<double> rows(sinograms->begin() + static_cast<long>(layer * values),
                                       sinograms->begin() + static_cast<long>((layer + 1) * values));
        std::vector<float> expected;
        std::string error;
        ASSERT_TRUE(ReconstructOnce(settings, rows.data(), 31.25, 1, expected, error)) << error;
        EXPECT_EQ(std::memcmp(expected.data(), slices->data() + k * kWidth * kWidth,
                              expected.size() * sizeof(float)), 0)
            << "layer " << layer;
    }
    EXPECT_EQ(h5probe::ReadInts(dir.File("v.h5"), "/process/sinorecon/layer"),
              (std::vector<int>{1, 3, 5}));

    dir.WriteText("odd.sin", "");
    const e2e::RunResult unnamed = dir.Run("sinorecon", {"--quiet", "odd.sin"});
    EXPECT_EQ(unnamed.status, 1);
    EXPECT_EQ(unnamed.err, "sinorecon: odd.sin: the layer of a sinogram comes from its name, "
                           "s%04d.sin or s%04d.tif; rename it\n");
}

// A centre table without some layers of the range is refused before
// anything is read, naming them; one that cannot be read is a failure.
// An --arc the file's recorded angles contradict is a bad option (status
// 2), refused before anything is written.
TEST(ReconFailures, ArcTheFileContradictsIsABadOption)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet", "--format", "hdf5", "--layers", "1:2"}).status, 0);
    const e2e::RunResult r = dir.Run("sinorecon", {"--quiet", "--centre", kCentre, "--arc", "360",
                                                   "sinograms.h5", "--layers", "1:2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sinorecon: --arc 360 disagrees with sinograms.h5, whose angles span 180 "
                     "degrees; leave --arc out\n");
    EXPECT_FALSE(dir.Exists("rec"));
    // The recorded arc, given again, is no contradiction.
    EXPECT_EQ(dir.Run("sinorecon", {"--quiet", "--centre", kCentre, "--arc", "180",
                                    "sinograms.h5", "--layers", "1:2"}).status, 0);
    EXPECT_TRUE(dir.Exists(SliceFile(2)));
}

TEST(ReconFailures, CentreTableMissingLayersOrUnreadable)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    dir.WriteText("t.csv", "layer,part_centre,centre,confidence,fit,residual\n"
                           "0,32.0,31.4,0.99,31.5,-0.1\n1,32.0,31.6,0.99,31.5,0.1\n"
                           "2,32.0,31.6,0.10,,\n3,32.0,31.6,0.99,31.5,0.1\n");
    const e2e::RunResult missing = dir.Run("sinorecon", {"--quiet", "--centre-table", "t.csv"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "sinorecon: --centre-table t.csv has no fit for layers 2, 4:5; give a "
                           "table of every layer of --layers, or --centre refined\n");
    EXPECT_FALSE(dir.Exists("rec"));

    const e2e::RunResult unreadable = dir.Run("sinorecon", {"--quiet", "--center-table", "no.csv"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, "sinorecon: cannot read the centre table no.csv: No such file or "
                              "directory\n");

    const e2e::RunResult taken =
        dir.Run("sinorecon", {"--quiet", "--centre-table", "t.csv", "--layers", "0:3:3"});
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(dir.ReadText("rec/centres.csv"), "layer,centre\n0,31.500000\n3,31.500000\n");
    EXPECT_NE(Description(dir, SliceFile(3)).find("centre from: the fit column of t.csv\n"),
              std::string::npos);
}

// An image that cannot be read stops the run (status 1) with its name, in
// the first pass of --centre fit and in the run itself; no slice is left.
TEST(ReconFailures, UnreadableImageLeavesNoSlice)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    dir.Remove("q010.img");
    const e2e::RunResult fixed = dir.Run("sinorecon", {"--quiet", "--centre", kCentre});
    EXPECT_EQ(fixed.status, 1);
    EXPECT_EQ(fixed.out, "");
    EXPECT_EQ(fixed.err, "sinorecon: cannot open q010.img (No such file or directory); layers "
                         "0:5 not made\n");
    EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
    EXPECT_FALSE(dir.Exists(SliceFile(0)));
    EXPECT_FALSE(dir.Exists("rec/centres.csv"));

    const e2e::RunResult fit = dir.Run("sinorecon", {"--quiet", "--format", "hdf5"});
    EXPECT_EQ(fit.status, 1);
    EXPECT_EQ(fit.err, "sinorecon: cannot open q010.img (No such file or directory); layers "
                       "0:5 not made\nsinorecon: the first pass of --centre fit stopped; no "
                       "slice was made\n");
    EXPECT_FALSE(dir.Exists("volume.h5"));
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
}

// The least --memory that runs the scan, from the refusal of a smaller one,
// plus `extra` bytes.
std::string LeastMemory(const e2e::ScanDir& dir, const std::vector<std::string>& args, long long extra)
{
    std::vector<std::string> asked = {"--quiet", "--memory", "1"};
    asked.insert(asked.end(), args.begin(), args.end());
    const e2e::RunResult refused = dir.Run("sinorecon", asked);
    long long needed = 0;
    const size_t at = refused.err.find("needs ");
    EXPECT_NE(at, std::string::npos) << refused.err;
    if (at != std::string::npos) {
        needed = std::stoll(refused.err.substr(at + 6));
    }
    return std::to_string(needed + extra);
}

// SIGINT while the run waits: its warnings file is a FIFO whose buffer the
// test has filled, so after the first block (one layer, which has a black
// row) the run waits to log its warnings. Status 130; the first layer's
// slice stays, whole; nothing else, and no temporary, is left.
TEST(ReconFailures, InterruptLeavesTheCompleteSlicesOnly)
{
    e2e::ScanDir dir;
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", "1024", "--rows", "4", "--shots", "60",
                             "--i0-every", "20"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<uint8_t> image = *dir.Read("q005.img");
    image.at(64 + 32 + 3 * 2) = 0;  // row 0, pixel 3: a black row in layer 0
    image.at(64 + 32 + 3 * 2 + 1) = 0;
    dir.WriteBytes("q005.img", image);
    const std::vector<std::string> common = {"--centre", "511.5", "--size", "64", "--jobs", "1"};
    // A block of one layer (a layer's rows are 137 KiB).
    const std::string memory = LeastMemory(dir, common, 60 << 10);
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--memory", memory});
    ASSERT_EQ(dir.Run("sinorecon", args).status, 0);
    const std::map<std::string, std::string> whole = RecFiles(dir);
    ASSERT_EQ(whole.size(), 5u);
    dir.Remove("rec/centres.csv");
    for (int layer = 0; layer < 4; ++layer) {
        dir.Remove(SliceFile(layer));
    }

    e2e::HeldLog warnings(dir, "warnings.fifo");
    ASSERT_TRUE(warnings.ok());
    ASSERT_TRUE(warnings.Fill());
    args.insert(args.end(), {"--log", "warnings.fifo", "--quiet"});
    const pid_t pid = e2e::Start(dir.path(), "sinorecon", args);
    ASSERT_GT(pid, 0);
    // The run cannot pass the full pipe: it waits there until the signal.
    if (!e2e::WaitUntil(pid, [&] { return dir.Exists(SliceFile(0)); })) {
        ADD_FAILURE() << "the run ended before its second block, status " << e2e::WaitForExit(pid);
        return;
    }
    kill(pid, SIGINT);
    warnings.Drain();
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
    EXPECT_EQ(WEXITSTATUS(wstatus), 130);
    EXPECT_EQ(RecFiles(dir), (std::map<std::string, std::string>{
                                 {SliceFile(0), whole.at(SliceFile(0))}}));
    EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
}

// A disk that fills at every point of the run: a run either completes or
// fails with status 1 and the system's reason; every slice under its final
// name is whole (the one run's bytes), no temporary is left, and the HDF5
// volume is there complete or not at all.
TEST(ReconFailures, FullDiskLeavesOnlyWholeFiles)
{
    e2e::ScanDir dir;
    e2e::SmallDisk disk(dir.path(), "2m");
    if (!disk.why_not().empty()) {
        GTEST_SKIP() << "no full-disk test: " << disk.why_not();
    }
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinorecon", {"--quiet", "--centre", kCentre}).status, 0);
    const std::map<std::string, std::string> whole = RecFiles(dir);
    ASSERT_EQ(dir.Run("sinorecon", {"--quiet", "--centre", kCentre, "--format", "hdf5"}).status, 0);
    const std::optional<std::vector<float>> volume =
        h5probe::ReadFloats(dir.File("volume.h5"), "/exchange/data");
    ASSERT_TRUE(volume.has_value());
    constexpr size_t kPage = 4096;
    int failures = 0;
    int successes = 0;
    for (const char* format : {"tiff", "hdf5"}) {
        for (size_t pages = 0; pages <= 36; pages += 3) {
            SCOPED_TRACE(std::string(format) + ", " + std::to_string(pages) + " pages free");
            dir.Remove("filler");
            dir.Remove("volume.h5");
            for (const auto& [name, bytes] : whole) {
                dir.Remove(name);
            }
            disk.LeaveFree(dir, pages * kPage);
            const e2e::RunResult r =
                dir.Run("sinorecon", {"--quiet", "--centre", kCentre, "--format", format});
            ASSERT_FALSE(r.signalled) << r.err;
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
            if (r.status == 1) {
                ++failures;
                EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
            } else {
                ++successes;
            }
            for (const auto& [name, bytes] : RecFiles(dir)) {
                EXPECT_EQ(bytes, whole.at(name)) << name;
            }
            if (r.status == 0 && std::string(format) == "tiff") {
                EXPECT_EQ(RecFiles(dir), whole);
            }
            if (dir.Exists("volume.h5")) {
                EXPECT_EQ(h5probe::ReadFloats(dir.File("volume.h5"), "/exchange/data"), volume);
                EXPECT_EQ(h5probe::IntAttribute(dir.File("volume.h5"), "/process/sinorecon",
                                                "complete"), 1);
            }
            // The file of the whole run (the table, or the volume) is there after a complete run only.
            EXPECT_EQ(r.status == 0, dir.Exists(std::string(format) == "tiff" ? "rec/centres.csv"
                                                                             : "volume.h5"));
            EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
            EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
        }
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

// The peak resident set of the whole process, as the kernel counts it for
// the child, stays at or under --memory, for each method.
TEST(ReconMemory, PeakStaysWithinTheBound)
{
#ifdef SINO_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory is not the program's";
#else
    e2e::ScanDir dir;
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", "512", "--rows", "12", "--shots", "400",
                             "--i0-every", "100"});
    ASSERT_EQ(made.status, 0) << made.err;
    struct Case {
        const char* memory;  // at or near the least each accepts
        std::vector<std::string> args;
    };
    for (const Case& c : {Case{"31M", {"--centre", "255.5"}},
                          Case{"26M", {"--centre", "255.5", "--method", "direct"}},
                          Case{"45M", {"--centre", "refined", "--format", "hdf5"}},
                          Case{"40M", {}},
                          Case{"96M", {"--method", "direct"}}}) {
        std::vector<std::string> args = {"--quiet", "--jobs", "2", "--memory", c.memory};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t pid = e2e::Start(dir.path(), "sinorecon", args);
        ASSERT_GT(pid, 0);
        int status = 0;
        rusage usage{};
        ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "--memory " << c.memory << ": status " << status;
        long long bound = 0;
        ASSERT_TRUE(ParseByteSize(c.memory, bound));
        EXPECT_GT(usage.ru_maxrss, 0);
        EXPECT_LE(static_cast<long long>(usage.ru_maxrss) * 1024, bound) << "--memory " << c.memory;
    }
    EXPECT_TRUE(dir.Exists(SliceFile(11)));
    EXPECT_TRUE(dir.Exists("volume.h5"));
#endif
}

// --centre fit runs a first pass before the run: the least bound its
// refusal names lets both through, within the bound, and its check names
// the same.
TEST(ReconMemory, LeastBoundNamedRunsTheFirstPassAndTheRun)
{
#ifdef SINO_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory is not the program's";
#else
    e2e::ScanDir dir;
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", "128", "--rows", "4", "--shots", "90"});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto least_named = [](const std::string& err) {
        const std::string give = "give --memory ";
        const size_t at = err.find(give);
        return at == std::string::npos ? std::string()
                                       : err.substr(at + give.size(),
                                                    err.find(' ', at + give.size()) - at - give.size());
    };
    const e2e::RunResult refused = dir.Run("sinorecon", {"--quiet", "--memory", "10M"});
    ASSERT_EQ(refused.status, 2) << refused.err;
    const std::string least = least_named(refused.err);
    ASSERT_FALSE(least.empty()) << refused.err;
    const e2e::RunResult checked = dir.Run("sinorecon", {"--check", "--memory", "10M"});
    EXPECT_EQ(checked.status, 2) << checked.err;
    EXPECT_EQ(least_named(checked.err), least) << checked.err;
    const pid_t pid = e2e::Start(dir.path(), "sinorecon", {"--quiet", "--memory", least});
    ASSERT_GT(pid, 0);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "--memory " << least << ": status " << status;
    long long bound = 0;
    ASSERT_TRUE(ParseByteSize(least, bound));
    EXPECT_GT(usage.ru_maxrss, 0);
    EXPECT_LE(static_cast<long long>(usage.ru_maxrss) * 1024, bound) << "--memory " << least;
    EXPECT_TRUE(dir.Exists(SliceFile(3)));
#endif
}

}  // namespace
