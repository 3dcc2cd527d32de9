// sinorecon --bin and sinoview slice --bin: binned previews. A binned slice
// is close to the full slices binned 2 x 2; centres are given and recorded
// in full-row columns; layers are named by their group of rows; --resume
// keeps no slice of another bin; bad values are refused with status 2.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "imageio/hdf5_volume.h"
#include "recon/sinogram_bin.h"
#include "imageio/tiff_writer.h"

namespace {

constexpr int kWidth = 128;
constexpr int kRows = 8;

// A scan of an untilted axis; returns the axis in full-row columns.
double MakeScan(const e2e::ScanDir& dir, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = {".", "--width", std::to_string(kWidth), "--rows",
                                     std::to_string(kRows), "--shots", "120", "--axis-offset",
                                     "1.25", "--print-axis"};
    args.insert(args.end(), extra.begin(), extra.end());
    const e2e::RunResult made = dir.Run("makescan", args);
    EXPECT_EQ(made.status, 0) << made.err;
    double axis = -1;
    std::istringstream in(made.out);
    std::string line;
    while (std::getline(in, line)) {
        int row = 0;
        double x = 0;
        if (std::sscanf(line.c_str(), "row %d axis %lf", &row, &x) == 2 && row == 0) {
            axis = x;
        }
    }
    EXPECT_GE(axis, 0) << made.out;
    return axis;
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
    EXPECT_TRUE(ReadFloatTiff(dir.File(name), width, size, values, error)) << name << ": " << error;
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

std::string Bytes(const e2e::ScanDir& dir, const std::string& name)
{
    const auto bytes = dir.Read(name);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(missing)");
}

// The mean of the full slices of layers 2k and 2k + 1, binned 2 x 2 to the
// binned grid; in attenuation per binned pixel (twice the value per
// detector pixel). `centred`: weights 1/4, 1/2, 1/4 along each axis about
// full pixel (2x, 2y), on which binned pixel (x, y) is centred; else the
// plain mean of the block (2x..2x+1, 2y..2y+1), half a full pixel off it.
std::vector<double> BinnedReference(const std::vector<float>& a, const std::vector<float>& b,
                                    int full, bool centred)
{
    const int n = full / 2;
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, full - 1);
        y = std::clamp(y, 0, full - 1);
        const size_t i = static_cast<size_t>(y) * full + x;
        return (static_cast<double>(a[i]) + b[i]) / 2;
    };
    const double centred_weights[3] = {0.25, 0.5, 0.25};
    const double block_weights[3] = {0.0, 0.5, 0.5};
    const double* w = centred ? centred_weights : block_weights;
    std::vector<double> out(static_cast<size_t>(n) * n, 0.0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            double sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    sum += w[dy + 1] * w[dx + 1] * at(2 * x + dx, 2 * y + dy);
                }
            }
            out[static_cast<size_t>(y) * n + x] = 2.0 * sum;
        }
    }
    return out;
}

// RMS of (binned - reference) over the object (reference above a tenth of
// its peak), relative to the reference's RMS there.
double ObjectRms(const std::vector<float>& binned, const std::vector<double>& reference)
{
    double peak = 0;
    for (const double v : reference) {
        peak = std::max(peak, v);
    }
    double err = 0;
    double ref = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        if (reference[i] > 0.1 * peak) {
            err += (binned[i] - reference[i]) * (binned[i] - reference[i]);
            ref += reference[i] * reference[i];
        }
    }
    return ref > 0 ? std::sqrt(err / ref) : 1.0;
}

// --bin 2 against the full run binned 2 x 2 over pixel blocks and row pairs.
// Measured inside the object: 9.1 % to 9.8 % relative RMS against the
// blocks' plain mean, most of it the half full pixel between the grids (the
// binned slice, like the full one, has its centre pixel on the axis, so
// binned pixel (x, y) is centred on full pixel (2x, 2y)); 2.9 % to 3.4 %
// against the mean centred there (the rest: the binned sinogram's narrower
// band and the noise). Bounds 15 % and 5 %.
TEST(ReconBin, BinnedSlicesAreCloseToTheFullSlicesBinned)
{
    e2e::ScanDir dir;
    const double axis = MakeScan(dir);
    const std::string centre = e2e::Format("%.6f", axis);
    const e2e::RunResult full = dir.Run("sinorecon", {"--quiet", "--centre", centre});
    ASSERT_EQ(full.status, 0) << full.err;
    std::map<int, std::vector<float>> slices;
    for (int layer = 0; layer < kRows; ++layer) {
        int size = 0;
        slices[layer] = SliceValues(dir, SliceFile(layer), size);
        ASSERT_EQ(size, kWidth);
        dir.Remove(SliceFile(layer));
    }
    const e2e::RunResult binned =
        dir.Run("sinorecon", {"--quiet", "--bin", "2", "--centre", centre});
    ASSERT_EQ(binned.status, 0) << binned.err;
    for (int k = 0; k < kRows / 2; ++k) {
        int size = 0;
        const std::vector<float> slice = SliceValues(dir, SliceFile(k), size);
        ASSERT_EQ(size, kWidth / 2);
        const std::vector<float>& a = slices[2 * k];
        const std::vector<float>& b = slices[2 * k + 1];
        const double block = ObjectRms(slice, BinnedReference(a, b, kWidth, false));
        const double centred = ObjectRms(slice, BinnedReference(a, b, kWidth, true));
        std::printf("binned layer %d: %.2f %% (blocks), %.2f %% (centred) relative RMS inside "
                    "the object\n", k, 100 * block, 100 * centred);
        EXPECT_LT(block, 0.15) << "binned layer " << k;
        EXPECT_LT(centred, 0.05) << "binned layer " << k;
    }
    EXPECT_FALSE(dir.Exists(SliceFile(kRows / 2)));
}

// A binned layer is named by k and covers rows 2k and 2k + 1, whichever
// layers and stride the run makes; its description says so, with the centre
// and pixel size as given and scaled.
TEST(ReconBin, LayersAreNamedByTheirGroupOfRows)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinorecon", {"--quiet", "--bin", "2", "--centre", "64.5",
                                    "--pixel-size", "1.5", "--jobs", "2"})
                  .status,
              0);
    std::map<int, std::string> all;
    for (int k = 0; k < kRows / 2; ++k) {
        all[k] = Bytes(dir, SliceFile(k));
    }
    EXPECT_EQ(dir.ReadText("rec/centres.csv").value_or(""),
              "layer,centre\n0,64.500000\n1,64.500000\n2,64.500000\n3,64.500000\n");
    const std::string description = Description(dir, SliceFile(3));
    EXPECT_NE(description.find("layer: 3\nbin: 2, detector rows 6 to 7, columns averaged in "
                               "groups of 2; centre in full-row columns\ncentre: 64.500000 px\n"),
              std::string::npos)
        << description;
    EXPECT_NE(description.find("\nsize: 64\n"), std::string::npos) << description;
    EXPECT_NE(description.find("\npixel size: 3 um\n"), std::string::npos) << description;

    struct Case {
        std::string layers;
        std::vector<int> made;
    };
    for (const Case& c : {Case{"1:2", {1, 2}}, Case{"0:3:2", {0, 2}}, Case{"3", {3}}}) {
        e2e::ScanDir part;
        MakeScan(part);
        const e2e::RunResult r =
            part.Run("sinorecon", {"--quiet", "--bin", "2", "--centre", "64.5", "--pixel-size",
                                   "1.5", "--layers", c.layers});
        ASSERT_EQ(r.status, 0) << c.layers << ": " << r.err;
        for (int k = 0; k < kRows / 2; ++k) {
            const bool made = std::find(c.made.begin(), c.made.end(), k) != c.made.end();
            EXPECT_EQ(part.Exists(SliceFile(k)), made) << c.layers << ", layer " << k;
            if (made) {
                EXPECT_EQ(Bytes(part, SliceFile(k)), all[k]) << c.layers << ", layer " << k;
            }
        }
    }
    // Binned layer 4 would need rows 8 and 9 of 8.
    const e2e::RunResult past = dir.Run("sinorecon", {"--bin", "2", "--layers", "3:4"});
    EXPECT_NE(past.status, 0);
    EXPECT_EQ(past.err, "sinorecon: binned layers 3:4 (--bin 2: rows 6:9) go past the 8 rows of "
                        "dark.img\n");
}

// --centre fit and refined are found on the binned sinograms and recorded in
// full-row columns: near the true axis of the full row.
TEST(ReconBin, FoundCentresAreInFullRowColumns)
{
    e2e::ScanDir dir;
    const double axis = MakeScan(dir);
    for (const char* mode : {"fit", "refined"}) {
        const e2e::RunResult r = dir.Run("sinorecon", {"--quiet", "--bin", "2", "--centre", mode});
        ASSERT_EQ(r.status, 0) << mode << ": " << r.err;
        std::istringstream table(dir.ReadText("rec/centres.csv").value_or(""));
        std::string line;
        std::getline(table, line);
        int rows = 0;
        while (std::getline(table, line)) {
            int layer = -1;
            double centre = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf", &layer, &centre), 2) << line;
            EXPECT_NEAR(centre, axis, 0.3) << mode << ", layer " << layer;
            ++rows;
        }
        EXPECT_EQ(rows, kRows / 2) << mode;
    }
}

// A tilted axis: the line is fitted through binned layers and printed in
// full-row columns, its tilt per binned layer and per row; each binned
// layer's centre is near the mean of its two rows' true axes.
TEST(ReconBin, TiltedAxisLineIsInFullRowColumns)
{
    e2e::ScanDir dir;
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", "128", "--rows", "16", "--shots", "120",
                             "--axis-offset", "3.5", "--axis-tilt", "0.15", "--print-axis"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::map<int, double> axis;
    std::istringstream printed(made.out);
    std::string line;
    while (std::getline(printed, line)) {
        int row = 0;
        double x = 0;
        if (std::sscanf(line.c_str(), "row %d axis %lf", &row, &x) == 2) {
            axis[row] = x;
        }
    }
    ASSERT_EQ(axis.size(), 16u);
    const e2e::RunResult r = dir.Run("sinorecon", {"--quiet", "--bin", "2", "--size", "16"});
    ASSERT_EQ(r.status, 0) << r.err;
    double at0 = 0;
    double at7 = 0;
    double per_layer = 0;
    double per_row = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(),
                          "centre: line through 8 of 8 layers sampled: %lf px at layer 0, %lf px "
                          "at layer 7, tilt %lf px per binned layer (%lf per row)",
                          &at0, &at7, &per_layer, &per_row),
              4)
        << r.out;
    EXPECT_NEAR(at0, (axis[0] + axis[1]) / 2, 0.15);
    EXPECT_NEAR(at7, (axis[14] + axis[15]) / 2, 0.15);
    EXPECT_NEAR(per_layer, 0.30, 0.03);
    EXPECT_NEAR(per_row, 0.15, 0.015);
    std::istringstream table(dir.ReadText("rec/centres.csv").value_or(""));
    std::getline(table, line);
    int layers = 0;
    while (std::getline(table, line)) {
        int layer = -1;
        double centre = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf", &layer, &centre), 2) << line;
        EXPECT_NEAR(centre, (axis[2 * layer] + axis[2 * layer + 1]) / 2, 0.15) << layer;
        ++layers;
    }
    EXPECT_EQ(layers, 8);
}

// A centre table of detector rows (sinobatch --centres): each binned layer
// takes the mean of its rows' fits.
TEST(ReconBin, CentreTableRowsAreAveragedPerLayer)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    std::string table = "layer,centre,confidence,fit\n";
    for (int row = 0; row < kRows; ++row) {
        table += e2e::Format("%d,64.0,1.0,%.1f\n", row, 60.0 + row);
    }
    dir.WriteText("table.csv", table);
    const e2e::RunResult r =
        dir.Run("sinorecon", {"--quiet", "--bin", "2", "--centre-table", "table.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.ReadText("rec/centres.csv").value_or(""),
              "layer,centre\n0,60.500000\n1,62.500000\n2,64.500000\n3,66.500000\n");
}

// --resume keeps a slice only of the same bin, even at the same --size.
TEST(ReconBin, ResumeKeepsNoSliceOfAnotherBin)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    const std::vector<std::string> common = {"--centre", "64.5", "--size", "32", "--layers", "0:1",
                                             "--resume"};
    auto run = [&](const std::vector<std::string>& bin) {
        std::vector<std::string> args = bin;
        args.insert(args.end(), common.begin(), common.end());
        return dir.Run("sinorecon", args);
    };
    const std::string kept = "sinorecon: --resume: layers 0:1 are complete; kept\n";
    struct Step {
        std::vector<std::string> bin;
        bool keeps;
    };
    const Step steps[] = {{{}, false},
                          {{"--bin", "2"}, false},
                          {{"--bin", "2"}, true},
                          {{"--bin", "4"}, false},
                          {{}, false},
                          {{}, true}};
    for (const Step& step : steps) {
        const e2e::RunResult r = run(step.bin);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(kept) != std::string::npos, step.keeps)
            << (step.bin.empty() ? "unbinned" : "--bin " + step.bin[1]) << ":\n" << r.err;
        const std::string description = Description(dir, SliceFile(1));
        EXPECT_EQ(description.find("\nbin: ") != std::string::npos, !step.bin.empty())
            << description;
    }
}

// The volume records the bin, the scaled pixel size and full-row centres;
// a binned part is not kept for an unbinned run.
TEST(ReconBin, VolumeRecordsTheBin)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    const e2e::RunResult r =
        dir.Run("sinorecon", {"--quiet", "--bin", "4", "--format", "hdf5", "--centre", "64.5",
                              "--pixel-size", "0.65"});
    ASSERT_EQ(r.status, 0) << r.err;
    Hdf5VolumeInfo info;
    std::vector<double> centres;
    std::string error;
    ASSERT_TRUE(ReadVolumeInfo(dir.File("volume.h5"), info, centres, error)) << error;
    EXPECT_EQ(info.bin, 4);
    EXPECT_EQ(info.size, kWidth / 4);
    EXPECT_DOUBLE_EQ(info.pixel_size_um, 2.6);
    EXPECT_EQ(info.layers, (std::vector<int>{0, 1}));
    EXPECT_EQ(centres, (std::vector<double>{64.5, 64.5}));

    const e2e::RunResult split = dir.Run(
        "sinorecon", {"--quiet", "--bin", "4", "--format", "hdf5", "--centre", "64.5", "--split",
                      "0/1", "--resume"});
    ASSERT_EQ(split.status, 0) << split.err;
    const e2e::RunResult again = dir.Run(
        "sinorecon", {"--bin", "4", "--format", "hdf5", "--centre", "64.5", "--split", "0/1",
                      "--resume", "--quiet"});
    ASSERT_EQ(again.status, 0) << again.err;
    ASSERT_TRUE(ReadVolumeInfo(dir.File("volume.0-of-1.h5"), info, centres, error)) << error;
    EXPECT_EQ(info.bin, 4);
    const e2e::RunResult unbinned = dir.Run(
        "sinorecon", {"--format", "hdf5", "--centre", "64.5", "--split", "0/1", "--resume"});
    ASSERT_EQ(unbinned.status, 0) << unbinned.err;
    EXPECT_EQ(unbinned.err.find("is complete"), std::string::npos) << unbinned.err;
    ASSERT_TRUE(ReadVolumeInfo(dir.File("volume.0-of-1.h5"), info, centres, error)) << error;
    EXPECT_EQ(info.bin, 1);
    EXPECT_EQ(info.size, kWidth);
}

// Anything but 2 or 4 is refused with status 2, naming the option; so is
// --bin for sinogram files, which hold no adjacent rows.
TEST(ReconBin, RefusedValues)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    for (const std::string value : {"0", "1", "3", "8", "-2", "x", "2.0", "", "4294967298"}) {
        const e2e::RunResult r = dir.Run("sinorecon", {"--bin", value});
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_EQ(r.err, "sinorecon: --bin takes 2 or 4, not '" + value +
                             "'\nRun with --help for more information.\n")
            << value;
        const e2e::RunResult v =
            dir.Run("sinoview", {"slice", "s.sin", "--width", "128", "--bin", value});
        EXPECT_EQ(v.status, 2) << value;
        EXPECT_NE(v.err.find("--bin takes 2 or 4, not '" + value + "'"), std::string::npos)
            << v.err;
    }
    const e2e::RunResult files = dir.Run("sinorecon", {"--bin", "2", "s0000.sin"});
    EXPECT_EQ(files.status, 2);
    EXPECT_EQ(files.err, "sinorecon: --bin applies to a run from the scan, not to sinogram "
                         "files\nRun with --help for more information.\n");
    EXPECT_FALSE(dir.Exists("rec/recon_0000.tif"));
}

// sinoview slice --bin 2 is the slice of the column-binned sinogram at the
// binned centre, recorded at the full-row centre.
TEST(ViewBin, SliceIsTheSliceOfTheBinnedSinogram)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet", "--layers", "3"}).status, 0);
    const std::vector<double> rows =
        e2e::BytesToDoubles(dir.Read("s0003.sin").value_or(std::vector<uint8_t>{}));
    ASSERT_EQ(rows.size(), static_cast<size_t>(kWidth) * 120);
    std::vector<double> binned(static_cast<size_t>(kWidth / 2) * 120, 0.0);
    AddBinnedColumns(rows.data(), 120, kWidth, 2, binned.data());
    dir.WriteBytes("b.sin", e2e::DoubleBytes(binned));
    const e2e::RunResult whole =
        dir.Run("sinoview", {"slice", "s0003.sin", "--centre", "64.5", "--bin", "2", "--tiff",
                             "full.tif", "-o", "full.png"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out.rfind("full.png: 64 x 64 slice at centre 64.50, ", 0), 0u) << whole.out;
    const e2e::RunResult pre =
        dir.Run("sinoview", {"slice", "b.sin", "--width", "64", "--centre",
                             e2e::Format("%.17g", BinnedCentre(64.5, 2)), "--tiff", "pre.tif",
                             "-o", "pre.png"});
    ASSERT_EQ(pre.status, 0) << pre.err;
    int size_full = 0;
    int size_pre = 0;
    EXPECT_EQ(SliceValues(dir, "full.tif", size_full), SliceValues(dir, "pre.tif", size_pre));
    EXPECT_EQ(size_full, 64);
    const std::string description = Description(dir, "full.tif");
    EXPECT_NE(description.find("\ncentre: 64.500000 px\n"), std::string::npos) << description;
    EXPECT_NE(description.find("\nbin: 2, columns averaged in groups of 2; centre in full-row "
                               "columns\n"),
              std::string::npos)
        << description;
}

}  // namespace
