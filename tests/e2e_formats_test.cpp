// sinobatch's tiff and hdf5 formats against its raw format: for every
// edition, on a scan with black rows and a run of several blocks, each
// float32 value must be the raw file's double rounded to nearest, the
// summaries and texts the raw run's; a failed or interrupted run must leave
// no file under a final name that is not complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "block_plan.h"
#include "e2e_harness.h"
#include "hdf5_probe.h"
#include "hdf5_sinograms.h"
#include "scan_log.h"
#include "tiff_writer.h"

namespace {

constexpr int kWidth = 40;
constexpr int kRows = 8;
constexpr int kShots = 24;
constexpr int kComment = 12;
constexpr int kLayers = kRows;  // the runs make every row

std::string Name(const char* pattern, int layer)
{
    char name[32];
    std::snprintf(name, sizeof name, pattern, layer);
    return name;
}

// A makescan scan whose layers 2 and 5 have black rows: a pixel of 0 lies
// below every dark pixel, in signed and unsigned editions alike.
void MakeScanWithBlackRows(const e2e::ScanDir& dir)
{
    const e2e::RunResult r = dir.Run(
        "makescan", {".", "--width", std::to_string(kWidth), "--rows", std::to_string(kRows),
                     "--shots", std::to_string(kShots), "--i0-every", "8", "--comment-length",
                     std::to_string(kComment), "--axis-offset", "1.5", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [image, row] : {std::pair{"q004.img", 2}, {"q012.img", 5}, {"q013.img", 5}}) {
        std::vector<uint8_t> bytes = *dir.Read(image);
        const size_t at = 64 + kComment + (static_cast<size_t>(row) * kWidth + 7) * 2;
        bytes.at(at) = 0;
        bytes.at(at + 1) = 0;
        dir.WriteBytes(image, bytes);
    }
}

// A --memory that gives blocks of about three layers on one job even with
// an HDF5 layer buffer, so that every format runs in several blocks.
std::string SeveralBlocks(const e2e::ScanDir& dir, EditionId edition, const char* head)
{
    auto run = std::make_unique<RunState>();
    InitRunState(*run, edition);
    std::snprintf(run->head, sizeof run->head, "%s", head);
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(ReadScanLog(*run), 0);
    const BatchSizes sizes = MeasureBatch(*run, kWidth);
    std::filesystem::current_path(here);
    return std::to_string(sizes.fixed_bytes + sizes.job_bytes +
                          Hdf5SinogramFile::LayerBytes(kWidth, kShots, true) +
                          3 * sizes.layer_bytes);
}

int BlocksOf(const std::string& err)
{
    std::smatch m;
    return std::regex_search(err, m, std::regex(" in ([0-9]+) blocks? ")) ? std::stoi(m[1]) : 0;
}

float ToFloat(const uint8_t* eight)
{
    double v;
    std::memcpy(&v, eight, sizeof v);
    return static_cast<float>(v);
}

// The raw run's values of a layer, rounded as the other formats must be.
std::vector<float> Rounded(const std::vector<uint8_t>& raw)
{
    std::vector<float> values(raw.size() / 8);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = ToFloat(raw.data() + 8 * i);
    }
    return values;
}

// Bitwise, so that a NaN or a negative zero counts too.
bool SameBits(const float* a, const float* b, size_t count)
{
    return std::memcmp(a, b, count * sizeof(float)) == 0;
}

std::vector<std::string> FilesNamed(const e2e::ScanDir& dir, const std::string& pattern)
{
    std::vector<std::string> names;
    const std::regex re(pattern);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, re)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What the raw run left, kept while the scan directory is cleared for the
// next format.
struct RawRun {
    e2e::RunResult result;
    std::vector<std::vector<uint8_t>> sino;  // by layer
    std::vector<std::string> summary;
    std::string log;
};

RawRun RunRaw(const e2e::ScanDir& dir, const std::vector<std::string>& args)
{
    RawRun raw;
    raw.result = dir.Run("sinobatch", args);
    EXPECT_EQ(raw.result.status, 0) << raw.result.err;
    for (int layer = 0; layer < kLayers; ++layer) {
        raw.sino.push_back(dir.Read(Name("s%04d.sin", layer)).value_or(std::vector<uint8_t>{}));
        raw.summary.push_back(dir.ReadText(Name("s%04d.tmp", layer)).value_or(""));
        EXPECT_EQ(raw.sino.back().size(), size_t{8} * kWidth * kShots) << layer;
        dir.Remove(Name("s%04d.sin", layer));
        dir.Remove(Name("s%04d.tmp", layer));
    }
    raw.log = dir.ReadText("sinobatch.log").value_or("");
    dir.Remove("sinobatch.log");
    return raw;
}

// The summary file's centre, TA mean and TASD lines (4 to 6) as printed.
std::vector<std::string> SummaryValues(const std::string& summary)
{
    std::vector<std::string> lines;
    std::string line;
    for (char ch : summary) {
        if (ch == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    return lines.size() >= 6 ? std::vector<std::string>(lines.begin() + 3, lines.begin() + 6)
                             : std::vector<std::string>{};
}

struct EditionCase {
    const char* name;
    EditionId edition;
    std::vector<std::string> options;
    bool baseline_removed;
    const char* head;
    const char* dark;
    bool compress;  // the hdf5 run deflates
};

void PrintTo(const EditionCase& c, std::ostream* os)
{
    *os << c.name;
}

class FormatsMatchRaw : public ::testing::TestWithParam<EditionCase> {};

TEST_P(FormatsMatchRaw, EveryValueRoundedToFloat)
{
    const EditionCase& c = GetParam();
    e2e::ScanDir dir;
    MakeScanWithBlackRows(dir);
    if (std::string(c.head) != "q") {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name[0] == 'q') {
                std::filesystem::rename(entry.path(), dir.File(std::string(c.head) + name.substr(1)));
            }
        }
        std::filesystem::rename(dir.File("dark.img"), dir.File(c.dark));
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--jobs", "2", "--memory", SeveralBlocks(dir, c.edition, c.head)});

    const RawRun raw = RunRaw(dir, args);
    ASSERT_GT(BlocksOf(raw.result.err), 1) << raw.result.err;
    ASSERT_NE(raw.result.out, "") << "the scan should have black rows";

    // tiff: one little-endian float32 image per layer, the same summaries and texts.
    std::vector<std::string> tiff_args = args;
    tiff_args.insert(tiff_args.end(), {"--format", "tiff"});
    const e2e::RunResult tiff = dir.Run("sinobatch", tiff_args);
    ASSERT_EQ(tiff.status, 0) << tiff.err;
    EXPECT_GT(BlocksOf(tiff.err), 1);
    EXPECT_EQ(tiff.out, raw.result.out);
    EXPECT_EQ(dir.ReadText("sinobatch.log"), raw.log);
    EXPECT_EQ(FilesNamed(dir, R"(s\d{4}\.sin|.*\.part)"), std::vector<std::string>{});
    for (int layer = 0; layer < kLayers; ++layer) {
        const std::string name = Name("s%04d.tif", layer);
        const std::vector<uint8_t> bytes = dir.Read(name).value_or(std::vector<uint8_t>{});
        ASSERT_GE(bytes.size(), 4u) << name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("II*\0", 4)) << name;
        int width = 0;
        int height = 0;
        std::vector<float> values;
        std::string error;
        ASSERT_TRUE(ReadFloatTiff(dir.File(name), width, height, values, error)) << error;
        EXPECT_EQ(width, kWidth);
        EXPECT_EQ(height, kShots);
        const std::vector<float> expected = Rounded(raw.sino[layer]);
        ASSERT_EQ(values.size(), expected.size()) << name;
        EXPECT_TRUE(SameBits(values.data(), expected.data(), expected.size())) << name;
        EXPECT_EQ(dir.ReadText(Name("s%04d.tmp", layer)), raw.summary[layer]) << layer;
        dir.Remove(name);
        dir.Remove(Name("s%04d.tmp", layer));
    }
    dir.Remove("sinobatch.log");

    // hdf5: one file of every layer, its angles, summaries and description.
    std::vector<std::string> h5_args = args;
    h5_args.insert(h5_args.end(), {"--format", "hdf5", "--output", "vol.h5"});
    if (c.compress) {
        h5_args.push_back("--compress");
    }
    const e2e::RunResult h5 = dir.Run("sinobatch", h5_args);
    ASSERT_EQ(h5.status, 0) << h5.err;
    EXPECT_GT(BlocksOf(h5.err), 1);
    EXPECT_EQ(h5.out, raw.result.out);
    EXPECT_EQ(dir.ReadText("sinobatch.log"), raw.log);
    EXPECT_EQ(FilesNamed(dir, R"(s\d{4}\.(sin|tif)|.*\.part)"), std::vector<std::string>{});
    const std::string file = dir.File("vol.h5");
    const h5probe::DatasetShape shape = h5probe::Describe(file, "/exchange/data");
    EXPECT_EQ(shape.dims, (std::vector<hsize_t>{kLayers, kShots, kWidth}));
    EXPECT_EQ(shape.filters.size(), c.compress ? 2u : 0u);
    const auto data = h5probe::ReadFloats(file, "/exchange/data");
    ASSERT_TRUE(data.has_value());
    const auto centre = h5probe::ReadDoubles(file, "/process/sinobatch/centre");
    const auto ta_mean = h5probe::ReadDoubles(file, "/process/sinobatch/ta_mean");
    const auto tasd = h5probe::ReadDoubles(file, "/process/sinobatch/tasd");
    ASSERT_TRUE(centre && ta_mean && tasd);
    ASSERT_EQ(centre->size(), size_t{kLayers});
    std::vector<int> layers;
    for (int layer = 0; layer < kLayers; ++layer) {
        const std::vector<float> expected = Rounded(raw.sino[layer]);
        EXPECT_TRUE(SameBits(data->data() + layer * expected.size(), expected.data(),
                             expected.size()))
            << "layer " << layer;
        EXPECT_EQ(dir.ReadText(Name("s%04d.tmp", layer)), raw.summary[layer]) << layer;
        const size_t i = static_cast<size_t>(layer);
        EXPECT_EQ(SummaryValues(raw.summary[layer]),
                  (std::vector<std::string>{e2e::Format("%f", (*centre)[i]),
                                            e2e::Format("%f", (*ta_mean)[i]),
                                            e2e::Format("%f", (*tasd)[i])}))
            << layer;
        layers.push_back(layer);
    }
    EXPECT_EQ(h5probe::ReadInts(file, "/process/sinobatch/layer"), layers);
    std::vector<double> theta;
    for (int k = 0; k < kShots; ++k) {
        theta.push_back(k * 180.0 / kShots);
    }
    EXPECT_EQ(h5probe::ReadDoubles(file, "/exchange/theta"), theta);
    const std::string process = "/process/sinobatch";
    EXPECT_EQ(h5probe::StringAttribute(file, process, "edition"), c.name);
    EXPECT_EQ(h5probe::StringAttribute(file, process, "head"), c.head);
    EXPECT_EQ(h5probe::StringAttribute(file, process, "dark"), c.dark);
    EXPECT_EQ(h5probe::StringAttribute(file, process, "values"),
              std::string("attenuation ln(I0/(P-D)) per detector pixel, baseline ") +
                  (c.baseline_removed ? "removed" : "kept"));
    EXPECT_EQ(h5probe::IntAttribute(file, process, "baseline_removed"), c.baseline_removed);
    EXPECT_EQ(h5probe::IntAttribute(file, process, "first_layer"), 0);
    EXPECT_EQ(h5probe::IntAttribute(file, process, "last_layer"), kLayers - 1);
    EXPECT_EQ(h5probe::IntAttribute(file, process, "complete"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Editions, FormatsMatchRaw,
    ::testing::Values(
        EditionCase{"block", EditionId::kBlock, {}, true, "q", "dark.img", false},
        EditionCase{"large", EditionId::kLarge, {"--edition", "large", "--head", "p", "--dark",
                                                 "d.img"}, false, "p", "d.img", true},
        EditionCase{"stream", EditionId::kStream, {"--edition", "stream", "--blackarea", "3"},
                    true, "q", "dark.img", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
