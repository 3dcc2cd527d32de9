/*
 * Tests Hdf5SinogramFile, which Create opens at a caller's path from an Hdf5RunInfo. Worker
 * threads fill it through WriteLayer and SetSummary for each layer, and Complete then checks that
 * every layer has both. The tests read the file back for its layout, chunking, filters, values and
 * attributes. They check that a failed Complete, Abandon or destruction without Complete removes
 * the file while a neighbouring file survives. They also check that Create refuses shapes it
 * cannot hold and that WriteLayer refuses out-of-range layers and reports write failures in the
 * system's words.
 */
#include "imageio/hdf5_sinograms.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <thread>

#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"

namespace {

// Layers 3..6 give four rows; a first layer above zero makes any confusion of layer number and row
// index show.
constexpr int kWidth = 7;
constexpr int kShots = 5;
constexpr int kFirst = 3;
constexpr int kLast = 6;

Hdf5RunInfo SmallRun(bool compress, int split_count)
{
    Hdf5RunInfo info;
    info.width = kWidth;
    info.shots = kShots;
    info.first_layer = kFirst;
    info.last_layer = kLast;
    info.arc_degrees = 180;
    info.compress = compress;
    info.baseline_removed = false;
    info.version = "sinobatch 1.2.3";
    info.edition = "large";
    info.head = "q\xc3\xa9";  // UTF-8 survives as written
    info.dark = "dark.img";
    info.command_line = "sinobatch --format hdf5 --layers 3:6";
    info.values = "attenuation ln(I0/(P-D)) per detector pixel";
    // A split_count of 0 means an unsplit run; the test then expects no split attributes in the
    // file.
    if (split_count > 0) {
        info.split_index = 1;
        info.split_count = split_count;
        info.range_first = 0;
        info.range_last = 9;
    }
    return info;
}

// Layer 3 is all zeros (deflates well); the others hold every bit of a
// float varying, so that a chunk does not shrink and is stored as is.
std::vector<float> LayerValues(int layer)
{
    std::vector<float> values(kWidth * kShots, 0.0f);
    if (layer == kFirst) {
        return values;
    }
    // A xorshift32 seeded per layer, so calling LayerValues again later reproduces the written
    // values exactly for comparison.
    uint32_t state = 2463534242u + static_cast<uint32_t>(layer);
    for (float& v : values) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Sign and mantissa at random, exponent kept finite.
        const uint32_t bits = (state & 0x807FFFFFu) | (static_cast<uint32_t>(100 + state % 50) << 23);
        std::memcpy(&v, &bits, sizeof v);
    }
    return values;
}

LayerSummaryValues SummaryOf(int layer)
{
    // The order is centre, ta_mean, tasd, as the test reads them back at 622..624; 1.0 / layer is
    // safe because layers start at 3.
    return {layer + 0.25, layer * 1.5, 1.0 / layer};
}

struct RunCase {
    const char* name;
    bool compress;
    int split_count;
};

class Hdf5RunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(Hdf5RunTest, HoldsEveryLayerAndDescribesTheRun)
{
    const RunCase c = GetParam();
    e2e::ScanDir dir;
    const std::string path = dir.File("sinograms.h5");
    {
        // The object is destroyed at the end of this block after Complete, and the file must still
        // exist afterwards.
        Hdf5SinogramFile file;
        std::string error;
        ASSERT_TRUE(file.Create(path, SmallRun(c.compress, c.split_count), error)) << error;
        EXPECT_TRUE(dir.Exists("sinograms.h5"));
        // Each layer from its own thread, as the batch's workers do.
        std::vector<std::thread> workers;
        std::vector<std::string> errors(kLast - kFirst + 1);
        // Threads start from the last layer down, so writes do not arrive in layer order.
        for (int layer = kLast; layer >= kFirst; --layer) {
            workers.emplace_back([&, layer] {
                const std::vector<float> values = LayerValues(layer);
                // Each thread writes only its own errors slot, so no string is shared. A failed
                // layer skips its summary, which Complete would report.
                if (!file.WriteLayer(layer, values.data(), errors[layer - kFirst])) {
                    return;
                }
                file.SetSummary(layer, SummaryOf(layer));
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        for (const std::string& e : errors) {
            EXPECT_EQ(e, "");
        }
        ASSERT_TRUE(file.Complete(error)) << error;
    }
    ASSERT_TRUE(dir.Exists("sinograms.h5"));

    const h5probe::DatasetShape data = h5probe::Describe(path, "/exchange/data");
    ASSERT_TRUE(data.found);
    EXPECT_EQ(data.type_class, H5T_FLOAT);
    EXPECT_EQ(data.type_size, 4u);
    EXPECT_EQ(data.order, H5T_ORDER_LE);
    EXPECT_EQ(data.dims, (std::vector<hsize_t>{kLast - kFirst + 1, kShots, kWidth}));
    // One chunk per layer, so the row index of a chunk is its layer minus kFirst.
    EXPECT_EQ(data.chunk, (std::vector<hsize_t>{1, kShots, kWidth}));
    const std::vector<H5Z_filter_t> filters =
        c.compress ? std::vector<H5Z_filter_t>{H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE}
                   : std::vector<H5Z_filter_t>{};
    EXPECT_EQ(data.filters, filters);
    EXPECT_EQ(h5probe::StringAttribute(path, "/exchange/data", "axes"), "y:theta:x");

    const auto values = h5probe::ReadFloats(path, "/exchange/data");
    ASSERT_TRUE(values.has_value());
    for (int layer = kFirst; layer <= kLast; ++layer) {
        const std::vector<float> expected = LayerValues(layer);
        // Row (layer - kFirst) starts (layer - kFirst) * 35 floats in. memcmp compares bits, so it
        // is exact even for signed zeros.
        EXPECT_EQ(std::memcmp(values->data() + (layer - kFirst) * expected.size(), expected.data(),
                              expected.size() * sizeof(float)),
                  0)
            << "layer " << layer;
    }
    // The zero layer is stored deflated, the random one as it is.
    const unsigned long long raw_bytes = kWidth * kShots * sizeof(float);
    // Chunk {0,0,0} is layer 3, all zeros, and chunk {1,0,0} is layer 4, random. A raw chunk is 7
    // * 5 * 4 = 140 bytes; the random one cannot shrink and is stored at 140 even when
    // compressing.
    const unsigned long long zeros = h5probe::StoredChunkBytes(path, "/exchange/data", {0, 0, 0});
    if (c.compress) {
        EXPECT_GT(zeros, 0u);
        EXPECT_LT(zeros, raw_bytes);
    } else {
        EXPECT_EQ(zeros, raw_bytes);
    }
    EXPECT_EQ(h5probe::StoredChunkBytes(path, "/exchange/data", {1, 0, 0}), raw_bytes);

    const auto theta = h5probe::ReadDoubles(path, "/exchange/theta");
    ASSERT_TRUE(theta.has_value());
    // An arc of 180 over 5 shots gives steps of 36 degrees, stopping short of 180.
    EXPECT_EQ(*theta, (std::vector<double>{0, 36, 72, 108, 144}));
    EXPECT_EQ(h5probe::Describe(path, "/exchange/theta").type_size, 8u);
    EXPECT_EQ(h5probe::StringAttribute(path, "/exchange/theta", "units"), "degrees");

    const std::string process = "/process/sinobatch";
    EXPECT_EQ(h5probe::ReadInts(path, process + "/layer"), (std::vector<int>{3, 4, 5, 6}));
    std::vector<double> centre;
    std::vector<double> ta_mean;
    std::vector<double> tasd;
    for (int layer = kFirst; layer <= kLast; ++layer) {
        centre.push_back(SummaryOf(layer).centre);
        ta_mean.push_back(SummaryOf(layer).ta_mean);
        tasd.push_back(SummaryOf(layer).tasd);
    }
    EXPECT_EQ(h5probe::ReadDoubles(path, process + "/centre"), centre);
    EXPECT_EQ(h5probe::ReadDoubles(path, process + "/ta_mean"), ta_mean);
    EXPECT_EQ(h5probe::ReadDoubles(path, process + "/tasd"), tasd);

    const Hdf5RunInfo info = SmallRun(c.compress, c.split_count);
    const std::pair<const char*, std::string> strings[] = {
        {"version", info.version}, {"edition", info.edition},
        {"head", info.head},       {"dark", info.dark},
        {"command_line", info.command_line}, {"values", info.values}};
    for (const auto& [name, value] : strings) {
        EXPECT_EQ(h5probe::StringAttribute(path, process, name), value) << name;
    }
    const std::pair<const char*, int> ints[] = {{"baseline_removed", 0}, {"width", kWidth},
                                                {"shots", kShots},       {"first_layer", kFirst},
                                                {"last_layer", kLast},   {"complete", 1}};
    for (const auto& [name, value] : ints) {
        EXPECT_EQ(h5probe::IntAttribute(path, process, name), value) << name;
    }
    const std::pair<const char*, int> split[] = {
        {"split_index", 1}, {"split_count", c.split_count}, {"range_first", 0}, {"range_last", 9}};
    // The split attributes take SmallRun's values only when split_count > 0.
    for (const auto& [name, value] : split) {
        if (c.split_count > 0) {
            EXPECT_EQ(h5probe::IntAttribute(path, process, name), value) << name;
        } else {
            EXPECT_FALSE(h5probe::HasAttribute(path, process, name)) << name;
        }
    }
}

// Each case's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Files, Hdf5RunTest,
                         ::testing::Values(RunCase{"plain", false, 0},
                                           RunCase{"compressed", true, 0},
                                           RunCase{"split_task", false, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// How a run ends without completing the file.
enum class Ending { kLayerMissing, kSummaryMissing, kAbandoned, kDestroyed };

struct EndingCase {
    const char* name;
    Ending ending;
    const char* error;  // what Complete says, when it is called
};

class Hdf5EndingTest : public ::testing::TestWithParam<EndingCase> {};

// The file is written where its caller says (a temporary name, which the
// caller puts in place); a run that does not complete it leaves nothing there.
TEST_P(Hdf5EndingTest, LeavesNothingWhereItWrote)
{
    const EndingCase c = GetParam();
    // Compressed chunks go through the library, plain ones straight to the file.
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressed" : "not compressed");
        e2e::ScanDir dir;
        // The hidden temporary name, beside an out.h5 that must survive whatever happens to it.
        const std::string path = dir.File(".out.h5.part");
        dir.WriteText("out.h5", "the previous run's file");
        {
            Hdf5SinogramFile file;
            std::string error;
            ASSERT_TRUE(file.Create(path, SmallRun(compress, 0), error)) << error;
            for (int layer = kFirst; layer <= kLast; ++layer) {
                const std::vector<float> values = LayerValues(layer);
                // kLayerMissing never writes layer 5; kSummaryMissing never sets layer 4's
                // summary.
                if (!(c.ending == Ending::kLayerMissing && layer == 5)) {
                    ASSERT_TRUE(file.WriteLayer(layer, values.data(), error)) << error;
                }
                if (!(c.ending == Ending::kSummaryMissing && layer == 4)) {
                    file.SetSummary(layer, SummaryOf(layer));
                }
            }
            EXPECT_TRUE(dir.Exists(".out.h5.part"));
            if (c.ending == Ending::kAbandoned) {
                file.Abandon();
            } else if (c.ending != Ending::kDestroyed) {
                // The failed Complete also removes the file, which the check below confirms.
                EXPECT_FALSE(file.Complete(error));
                EXPECT_EQ(error, "cannot complete " + path + c.error);
            }
            if (c.ending != Ending::kDestroyed) {
                EXPECT_FALSE(dir.Exists(".out.h5.part"));
            }
        }
        EXPECT_FALSE(dir.Exists(".out.h5.part"));
        EXPECT_EQ(dir.ReadText("out.h5"), "the previous run's file");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, Hdf5EndingTest,
    ::testing::Values(EndingCase{"layer_missing", Ending::kLayerMissing, ": layer 5 has no sinogram"},
                      EndingCase{"summary_missing", Ending::kSummaryMissing, ": layer 4 has no summary"},
                      EndingCase{"abandoned", Ending::kAbandoned, ""},
                      EndingCase{"destroyed", Ending::kDestroyed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hdf5SinogramFile, RefusesWhatItCannotHold)
{
    e2e::ScanDir dir;
    struct Case {
        const char* name;
        void (*change)(Hdf5RunInfo&);
        const char* error;
    };
    const Case cases[] = {
        {"no width", [](Hdf5RunInfo& i) { i.width = 0; },
         ": no sinogram to hold (width 0, shots 5, layers 3:6)"},
        {"no shots", [](Hdf5RunInfo& i) { i.shots = -2; },
         ": no sinogram to hold (width 7, shots -2, layers 3:6)"},
        {"range backwards", [](Hdf5RunInfo& i) { i.last_layer = 2; },
         ": no sinogram to hold (width 7, shots 5, layers 3:2)"},
        {"chunk over 4 GiB", [](Hdf5RunInfo& i) { i.width = 40000; i.shots = 30000; },
         ": one layer of 40000 x 30000 values exceeds HDF5's 4 GiB chunk"},
        {"no arc", [](Hdf5RunInfo& i) { i.arc_degrees = 0; },
         ": the arc must be a positive number of degrees"},
        {"arc not a number", [](Hdf5RunInfo& i) { i.arc_degrees = std::nan(""); },
         ": the arc must be a positive number of degrees"},
    };
    const std::string path = dir.File("x.h5");
    for (const Case& c : cases) {
        Hdf5RunInfo info = SmallRun(false, 0);
        c.change(info);
        Hdf5SinogramFile file;
        std::string error;
        EXPECT_FALSE(file.Create(path, info, error)) << c.name;
        EXPECT_EQ(error, "cannot write " + path + c.error) << c.name;
        EXPECT_FALSE(dir.Exists("x.h5")) << c.name;
    }

    // A directory that does not exist: the message names the file and the
    // system's reason, in the system's words.
    Hdf5SinogramFile file;
    std::string error;
    const std::string missing = dir.File("no/such/dir/x.h5");
    EXPECT_FALSE(file.Create(missing, SmallRun(false, 0), error));
    EXPECT_EQ(error, "cannot create " + missing + ": No such file or directory");
}

TEST(Hdf5SinogramFile, RefusesALayerOutsideItsRange)
{
    e2e::ScanDir dir;
    Hdf5SinogramFile file;
    std::string error;
    const std::string path = dir.File("x.h5");
    ASSERT_TRUE(file.Create(path, SmallRun(false, 0), error)) << error;
    const std::vector<float> values = LayerValues(4);
    // Layers 2 and 7, just outside 3..6 on each side.
    for (int layer : {kFirst - 1, kLast + 1}) {
        EXPECT_FALSE(file.WriteLayer(layer, values.data(), error));
        EXPECT_EQ(error, "layer " + std::to_string(layer) + " is not one of the layers of " + path);
    }
}

// A chunk the file system refuses (here: past the process's file size
// limit) fails its layer with the system's reason, and nothing is left.
TEST(Hdf5SinogramFileDeathTest, ChunkThatCannotBeWrittenFailsItsLayer)
{
    e2e::ScanDir dir;
    const std::string path = dir.File(".x.h5.part");
    dir.WriteText("x.h5", "the previous run's file");
    const auto run = [&] {
        Hdf5SinogramFile file;
        std::string error;
        if (!file.Create(path, SmallRun(false, 0), error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(2);
        }
        // The chunks lie past the file's first 4 KiB, behind the library's
        // metadata; the text this child prints stays below the limit.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &small);
        const std::vector<float> values = LayerValues(4);
        const bool written = file.WriteLayer(4, values.data(), error);
        std::fprintf(stderr, "%s\n", error.c_str());
        // Abandon in the child removes the partial file, which the parent then finds gone.
        file.Abandon();
        std::exit(written ? 2 : 3);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(3),
                "cannot write layer 4 to .*/\\.x\\.h5\\.part \\(File too large\\)");
    EXPECT_FALSE(dir.Exists(".x.h5.part"));
    EXPECT_EQ(dir.ReadText("x.h5"), "the previous run's file");
}

}  // namespace
