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

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/block_plan.h"
#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"
#include "tests/held_log.h"
#include "imageio/hdf5_sinograms.h"
#include "core/scan_log.h"
#include "core/sinotools_version.h"
#include "imageio/tiff_writer.h"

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

// The sizes the batch plans with for this scan (it looks at the centre
// images' headers in the current directory).
BatchSizes SizesIn(const e2e::ScanDir& dir, EditionId edition, const char* head)
{
    auto run = std::make_unique<RunState>();
    InitRunState(*run, edition);
    std::snprintf(run->head, sizeof run->head, "%s", head);
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(ReadScanLog(*run), 0);
    const BatchSizes sizes = MeasureBatch(*run, kWidth);
    std::filesystem::current_path(here);
    return sizes;
}

// A --memory that gives blocks of about three layers on one job even with
// an HDF5 layer buffer, so that every format runs in several blocks; with
// `hdf5`, the library's own allowance too.
std::string SeveralBlocks(const e2e::ScanDir& dir, EditionId edition, const char* head,
                          bool hdf5 = false)
{
    const BatchSizes sizes = SizesIn(dir, edition, head);
    return std::to_string(sizes.fixed_bytes + (hdf5 ? Hdf5SinogramFile::kLibraryBytes : 0) +
                          sizes.job_bytes + Hdf5SinogramFile::LayerBytes(kWidth, kShots, true) +
                          sizes.buffer_bytes + 3 * sizes.layer_bytes);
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

// A layer's tif: little-endian, width x shots, the raw run's values rounded.
void ExpectTifOfRawLayer(const e2e::ScanDir& dir, const std::string& name,
                         const std::vector<uint8_t>& raw_sino)
{
    const std::vector<uint8_t> bytes = dir.Read(name).value_or(std::vector<uint8_t>{});
    ASSERT_GE(bytes.size(), 4u) << name;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("II*\0", 4)) << name;
    int width = 0;
    int height = 0;
    std::vector<float> values;
    std::string error;
    ASSERT_TRUE(ReadFloatTiff(dir.File(name), width, height, values, error)) << error;
    EXPECT_EQ(width, kWidth) << name;
    EXPECT_EQ(height, kShots) << name;
    const std::vector<float> expected = Rounded(raw_sino);
    ASSERT_EQ(values.size(), expected.size()) << name;
    EXPECT_TRUE(SameBits(values.data(), expected.data(), expected.size())) << name;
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

// Names a case of any table below in test listings instead of dumping its bytes.
template <typename Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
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

// Runs sinobatch with `args` and then `format`: it must succeed in several
// blocks with the raw run's texts and warnings file, and leave no raw file,
// no tif (but for --format tiff) and no temporary file.
bool RunsLikeRaw(const e2e::ScanDir& dir, std::vector<std::string> args,
                 const std::vector<std::string>& format, const RawRun& raw)
{
    args.insert(args.end(), format.begin(), format.end());
    const e2e::RunResult r = dir.Run("sinobatch", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(BlocksOf(r.err), 1);
    EXPECT_EQ(r.out, raw.result.out);
    EXPECT_EQ(dir.ReadText("sinobatch.log"), raw.log);
    const bool tiff = format[1] == "tiff";
    EXPECT_EQ(FilesNamed(dir, tiff ? R"(s\d{4}\.sin|.*\.part)" : R"(s\d{4}\.(sin|tif)|.*\.part)"),
              std::vector<std::string>{});
    return r.status == 0;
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
    std::vector<std::string> common = c.options;
    common.insert(common.end(), {"--jobs", "2", "--memory"});
    std::vector<std::string> args = common;
    args.push_back(SeveralBlocks(dir, c.edition, c.head));

    const RawRun raw = RunRaw(dir, args);
    ASSERT_GT(BlocksOf(raw.result.err), 1) << raw.result.err;
    ASSERT_NE(raw.result.out, "") << "the scan should have black rows";

    // tiff: one little-endian float32 image per layer, the same summaries and texts.
    ASSERT_TRUE(RunsLikeRaw(dir, args, {"--format", "tiff"}, raw));
    for (int layer = 0; layer < kLayers; ++layer) {
        const std::string name = Name("s%04d.tif", layer);
        ExpectTifOfRawLayer(dir, name, raw.sino[layer]);
        EXPECT_EQ(dir.ReadText(Name("s%04d.tmp", layer)), raw.summary[layer]) << layer;
        dir.Remove(name);
        dir.Remove(Name("s%04d.tmp", layer));
    }
    dir.Remove("sinobatch.log");

    // hdf5: one file of every layer, its angles, summaries and description.
    std::vector<std::string> h5 = {"--format", "hdf5", "--output", "vol.h5"};
    if (c.compress) {
        h5.push_back("--compress");
    }
    common.push_back(SeveralBlocks(dir, c.edition, c.head, true));
    ASSERT_TRUE(RunsLikeRaw(dir, common, h5, raw));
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
    EXPECT_EQ(h5probe::StringAttribute(file, process, "version"), "sinobatch " SINOTOOLS_VERSION);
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

// What a run that stops part way may leave: each layer's tif either
// complete with the raw run's values or absent, and at least one of each
// when the run stopped after its first block; no HDF5 file under its name
// but the one that was there before; no temporary file.
void ExpectOnlyCompleteFiles(const e2e::ScanDir& dir, const RawRun& raw, bool tiff,
                             bool first_block_done)
{
    int present = 0;
    for (int layer = 0; layer < kLayers; ++layer) {
        const std::string name = Name("s%04d.tif", layer);
        if (!dir.Exists(name)) {
            continue;
        }
        ++present;
        ExpectTifOfRawLayer(dir, name, raw.sino[layer]);
    }
    if (tiff && first_block_done) {
        EXPECT_GT(present, 0);
        EXPECT_LT(present, kLayers);
    } else {
        EXPECT_EQ(present, 0);
    }
    EXPECT_EQ(dir.ReadText("vol.h5"), "the previous run's file");
    EXPECT_FALSE(dir.Exists(".vol.h5.part"));
    EXPECT_EQ(FilesNamed(dir, R"(s\d{4}\.sin(\.part)?|s\d{4}\.tif\.part)"),
              std::vector<std::string>{});
}

struct FailureCase {
    const char* name;
    std::vector<std::string> format;
    void (*damage)(const e2e::ScanDir&);
    const char* message;  // on standard error
    bool first_block_done;
};

// Image 10 keeps rows 0 to 3 only: a later block cannot be read.
void TruncateImage(const e2e::ScanDir& dir)
{
    std::vector<uint8_t> bytes = *dir.Read("q010.img");
    bytes.resize(64 + kComment + 4 * kWidth * 2);
    dir.WriteBytes("q010.img", bytes);
}

void NoOutputDirectory(const e2e::ScanDir&) {}

class FormatFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FormatFailure, LeavesNoIncompleteFileUnderAFinalName)
{
    const FailureCase& c = GetParam();
    e2e::ScanDir dir;
    MakeScanWithBlackRows(dir);
    std::vector<std::string> args = {"--jobs", "1", "--memory",
                                      SeveralBlocks(dir, EditionId::kBlock, "q")};
    const RawRun raw = RunRaw(dir, args);
    c.damage(dir);
    dir.WriteText("vol.h5", "the previous run's file");
    args[3] = SeveralBlocks(dir, EditionId::kBlock, "q", c.format[1] == "hdf5");
    args.insert(args.end(), c.format.begin(), c.format.end());
    const e2e::RunResult r = dir.Run("sinobatch", args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    ExpectOnlyCompleteFiles(dir, raw, c.format[1] == "tiff", c.first_block_done);
    if (c.format[1] == "hdf5") {
        // No layer of the run is left, so none is listed as complete.
        EXPECT_EQ(r.err.find("complete: layers"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FormatFailure,
    ::testing::Values(
        FailureCase{"tiff_image_too_short", {"--format", "tiff"}, TruncateImage,
                    "q010.img holds 4 whole rows", true},
        FailureCase{"hdf5_image_too_short", {"--format", "hdf5", "--output", "vol.h5"},
                    TruncateImage, "q010.img holds 4 whole rows", true},
        FailureCase{"hdf5_compressed_image_too_short",
                    {"--format", "hdf5", "--output", "vol.h5", "--compress"}, TruncateImage,
                    "q010.img holds 4 whole rows", true},
        FailureCase{"hdf5_no_such_directory", {"--format", "hdf5", "--output", "no/vol.h5"},
                    NoOutputDirectory, "/no: No such file or directory", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes the file system refuses (past a file size limit, as on a full
// disk): every format fails its layers with the system's reason and the run
// ends with status 1, not a crash, leaving nothing under a final name.
TEST(FormatFailure, WritesTheFileSystemRefusesEndTheRunCleanly)
{
    const std::vector<std::vector<std::string>> formats = {
        {"--format", "raw"},
        {"--format", "tiff"},
        {"--format", "hdf5", "--output", "vol.h5"},
        {"--format", "hdf5", "--output", "vol.h5", "--compress"}};
    for (const std::vector<std::string>& format : formats) {
        SCOPED_TRACE(format.back());
        e2e::ScanDir dir;
        MakeScanWithBlackRows(dir);
        dir.WriteText("vol.h5", "the previous run's file");
        std::vector<std::string> args = {"--jobs", "2", "--quiet"};
        args.insert(args.end(), format.begin(), format.end());
        e2e::ChildLimits limits;
        limits.file_size = 3000;  // less than any layer's sinogram
        const e2e::RunResult r = dir.Run("sinobatch", args, limits);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_EQ(FilesNamed(dir, R"(s\d{4}\.(sin|tif|tmp)(\.part)?|\..*\.part)"),
                  std::vector<std::string>{});
        EXPECT_EQ(dir.ReadText("vol.h5"), "the previous run's file");
    }
}

// The final name taken by a directory: the finished file cannot be renamed.
TEST(FormatFailure, Hdf5FileThatCannotTakeItsNameIsRemoved)
{
    e2e::ScanDir dir;
    MakeScanWithBlackRows(dir);
    std::filesystem::create_directories(dir.File("vol.h5/inside"));
    const e2e::RunResult r = dir.Run("sinobatch", {"--format", "hdf5", "--output", "vol.h5"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("sinobatch: cannot replace vol.h5: it is a directory; remove it or "
                         "choose another name\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.Exists(".vol.h5.part"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("vol.h5/inside")));
}

// Starts sinobatch in `dir` without waiting; its texts go to /dev/null.
pid_t StartBatch(const std::string& dir, const std::vector<std::string>& args)
{
    e2e::ExecArgs argv("sinobatch", args);
    const std::string path = e2e::ProgramPath("sinobatch");
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        if (chdir(dir.c_str()) != 0) {
            _exit(121);
        }
        execv(path.c_str(), argv.argv());
        _exit(122);
    }
    return pid;
}

class FormatInterrupt : public ::testing::TestWithParam<const char*> {};

// Blocks of two layers on one job for this format: fixed storage, one job
// (with the format's layer buffer) and two layers' rows, with room to spare
// that does not make a third.
std::string TwoLayerBlocks(const e2e::ScanDir& dir, bool hdf5)
{
    const BatchSizes sizes = SizesIn(dir, EditionId::kBlock, "q");
    const long long buffer = hdf5 ? Hdf5SinogramFile::kLibraryBytes +
                                        Hdf5SinogramFile::LayerBytes(kWidth, kShots, false)
                                  : 0;
    return std::to_string(sizes.fixed_bytes + sizes.job_bytes + buffer + sizes.buffer_bytes +
                          2 * sizes.layer_bytes + sizes.layer_bytes / 2);
}

// The warnings file is a FIFO whose buffer the test has filled: the run
// writes the first block's warnings (layer 1 has a black row) after that
// block's layers are complete and then waits, before its second block, for
// a reader that never comes. Once the first block's files are all there,
// the run gets SIGINT.
TEST_P(FormatInterrupt, LeavesNoIncompleteFileUnderAFinalName)
{
    const std::string format = GetParam();
    const bool hdf5 = format == "hdf5";
    e2e::ScanDir dir;
    MakeScanWithBlackRows(dir);
    std::vector<uint8_t> image = *dir.Read("q005.img");
    image.at(64 + kComment + (kWidth + 3) * 2) = 0;  // row 1, pixel 3
    image.at(64 + kComment + (kWidth + 3) * 2 + 1) = 0;
    dir.WriteBytes("q005.img", image);
    std::vector<std::string> args = {"--jobs", "1", "--memory", TwoLayerBlocks(dir, hdf5)};
    const RawRun raw = RunRaw(dir, args);
    dir.WriteText("vol.h5", "the previous run's file");

    e2e::HeldLog warnings(dir, "warnings.fifo");
    ASSERT_TRUE(warnings.ok());
    ASSERT_TRUE(warnings.Fill());

    args.insert(args.end(), {"--log", "warnings.fifo", "--format", format});
    if (hdf5) {
        args.insert(args.end(), {"--output", "vol.h5"});
    }
    const pid_t pid = StartBatch(dir.path(), args);
    ASSERT_GT(pid, 0);
    // An HDF5 run keeps its layers' summaries under their temporary names
    // until the file is complete.
    const std::vector<std::string> first_block =
        hdf5 ? std::vector<std::string>{"s0000.tmp.part", "s0001.tmp.part"}
             : std::vector<std::string>{"s0000.tmp", "s0001.tmp", "s0000.tif", "s0001.tif"};
    // The run cannot pass the full pipe: it waits there until the signal.
    const bool held = e2e::WaitUntil(pid, [&] {
        return std::all_of(first_block.begin(), first_block.end(),
                           [&](const std::string& name) { return dir.Exists(name); });
    });
    if (!held) {
        ADD_FAILURE() << "the run ended before its second block, status " << e2e::WaitForExit(pid);
        return;
    }
    kill(pid, SIGINT);
    // Let a run that cleans up on the signal finish its writes.
    warnings.Drain();
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE((WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGINT) ||
                (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0))
        << wstatus;
    EXPECT_FALSE(dir.Exists("s0002.tmp"));
    // The stop removed every temporary: the HDF5 file's, the layers' and
    // the summaries an HDF5 run keeps until its end.
    EXPECT_EQ(FilesNamed(dir, R"(.*\.part)"), std::vector<std::string>{});
    ExpectOnlyCompleteFiles(dir, raw, !hdf5, true);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatInterrupt, ::testing::Values("tiff", "hdf5"),
                         [](const auto& info) { return std::string(info.param); });

struct FormatOptionCase {
    const char* name;
    std::vector<std::string> args;
    const char* said;  // on standard error
};

class FormatBadOptions : public ::testing::TestWithParam<FormatOptionCase> {};

TEST_P(FormatBadOptions, StatusTwoAndNothingWritten)
{
    const FormatOptionCase& c = GetParam();
    e2e::ScanDir dir;
    MakeScanWithBlackRows(dir);
    const e2e::RunResult r = dir.Run("sinobatch", c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(FilesNamed(dir, R"(s\d{4}\..*|.*\.h5.*|.*\.part|sinobatch\.log)"),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, FormatBadOptions,
    ::testing::Values(
        FormatOptionCase{"unknown_format", {"--format", "png"}, "--format"},
        FormatOptionCase{"output_without_hdf5", {"--output", "v.h5"},
                         "--output, --arc and --compress apply to --format hdf5 only"},
        FormatOptionCase{"compress_with_tiff", {"--format", "tiff", "--compress"},
                         "--output, --arc and --compress apply to --format hdf5 only"},
        FormatOptionCase{"arc_with_raw", {"--format", "raw", "--arc", "360"},
                         "--output, --arc and --compress apply to --format hdf5 only"},
        FormatOptionCase{"arc_zero", {"--format", "hdf5", "--arc", "0"},
                         "--arc takes a positive number of degrees, not 0"},
        FormatOptionCase{"arc_negative", {"--format", "hdf5", "--arc", "-90"},
                         "--arc takes a positive number of degrees, not -90"},
        FormatOptionCase{"arc_not_a_number", {"--format", "hdf5", "--arc", "nan"},
                         "--arc takes a positive number of degrees"},
        FormatOptionCase{"arc_not_finite", {"--format", "hdf5", "--arc", "inf"},
                         "--arc takes a positive number of degrees"},
        FormatOptionCase{"empty_output", {"--format", "hdf5", "--output", ""},
                         "--output takes a file name"}),
    [](const auto& info) { return std::string(info.param.name); });

// The HDF5 writer holds a whole layer per job: a --memory that fits one raw
// layer on one job exactly is too small for hdf5, and the refusal counts it.
TEST(FormatMemory, Hdf5LayerBufferCountsInThePlan)
{
    e2e::ScanDir dir;
    MakeScanWithBlackRows(dir);
    const BatchSizes sizes = SizesIn(dir, EditionId::kStream, "q");
    const long long raw_minimum =
        sizes.fixed_bytes + sizes.job_bytes + sizes.buffer_bytes + sizes.layer_bytes;
    const std::vector<std::string> args = {"--edition", "stream", "--jobs", "1", "--memory",
                                           std::to_string(raw_minimum)};

    const e2e::RunResult raw = dir.Run("sinobatch", args);
    EXPECT_EQ(raw.status, 0) << raw.err;
    std::vector<std::string> h5_args = args;
    h5_args.insert(h5_args.end(), {"--format", "hdf5"});
    const e2e::RunResult h5 = dir.Run("sinobatch", h5_args);
    EXPECT_EQ(h5.status, 2) << h5.err;
    const long long needed = raw_minimum + Hdf5SinogramFile::kLibraryBytes +
                             Hdf5SinogramFile::LayerBytes(kWidth, kShots, false);
    EXPECT_NE(h5.err.find("--memory " + std::to_string(raw_minimum) +
                          " is too small for this scan: one layer on one job needs " +
                          std::to_string(needed) + " bytes"),
              std::string::npos)
        << h5.err;
    EXPECT_FALSE(dir.Exists("sinograms.h5"));
    EXPECT_FALSE(dir.Exists(".sinograms.h5.part"));
}

}  // namespace
