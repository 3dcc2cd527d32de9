// The block loader: the rows of a block of every image a layer run reads,
// each image read once, equal to what the reader takes from the files; an
// image that cannot serve the block is named; a tick that says stop ends
// the read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/image_row.h"
#include "core/run_state.h"
#include "core/scan_log.h"
#include "engine/block_loader.h"
#include "engine/block_plan.h"
#include "engine/progress.h"
#include "tests/e2e_harness.h"

namespace {

using scanwriter::HipicImage;
using scanwriter::LogLine;

// Rows of 10 pixels, 8 layers; I0 images 1, 4 and 7, shots 2, 3, 5 and 6:
// total 9, so the centre estimate reads 1, 2, 8 and 9, and image 9, which
// nothing else reads, is narrower.
constexpr int kWidth = 10;
constexpr int kRows = 8;
constexpr int kImages = 10;  // the dark image and 1 to 9
constexpr int kCentreWidth = 6;

const WaitTick kGoOn = [] { return true; };

int WidthOf(int number)
{
    return number == 9 ? kCentreWidth : kWidth;
}

// Every pixel of the scan differs from every other.
uint16_t PixelAt(int number, int row, int i)
{
    return static_cast<uint16_t>(1000 * number + 16 * row + i + 1);
}

HipicImage ImageOf(int number, int width)
{
    HipicImage image = scanwriter::UniformImage(width, kRows, 0);
    for (int r = 0; r < kRows; ++r) {
        for (int i = 0; i < width; ++i) {
            image.pixels[static_cast<size_t>(r) * width + i] = PixelAt(number, r, i);
        }
    }
    image.comment = "loader";
    return image;
}

std::string NameOf(int number)
{
    return number == 0 ? "dark.img" : scanwriter::ImageName("q", number, false);
}

void WriteScan(const e2e::ScanDir& dir)
{
    for (int n = 0; n < kImages; ++n) {
        dir.WriteImage(NameOf(n), ImageOf(n, WidthOf(n)));
    }
    dir.WriteLog({{1, 1.0, 0.5, 0}, {2, 2.0, 0.5, 1}, {3, 3.5, 0.5, 1}, {4, 4.0, 0.5, 0},
                  {5, 5.25, 0.5, 1}, {6, 6.0, 0.5, 1}, {7, 7.5, 0.5, 0}});
}

// A run of the scan in `dir` as a batch sets it up: its catalog read, its
// images named by path.
std::unique_ptr<RunState> RunOf(const e2e::ScanDir& dir)
{
    auto run = std::make_unique<RunState>();
    InitRunState(*run, EditionId::kLarge);
    std::snprintf(run->head, sizeof run->head, "%s", dir.File("q").c_str());
    std::snprintf(run->dark, sizeof run->dark, "%s", dir.File("dark.img").c_str());
    // The log reader says its counts on standard error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadScanLogFrom(*run, dir.File("output.log").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), " nshot = 4, NI0 = 3, total = 9 \n");
    return run;
}

// A loader of the scan in `dir`, and what it needs alive.
struct Loading {
    explicit Loading(const e2e::ScanDir& dir, int threads = 1)
        : run(RunOf(dir)),
          list(BuildLoadList(*run, kWidth)),
          progress(true, 1, static_cast<int>(list.items.size()), kRows),
          loader(*run, list, kWidth, threads, progress)
    {
    }
    std::unique_ptr<RunState> run;
    LoadList list;
    Progress progress;
    BlockLoader loader;
};

// Row `row` of image `number` as the reader takes it from the file.
std::vector<uint16_t> FileRow(RunState& run, int number, int row)
{
    std::vector<uint16_t> pixels(kMaxWidth);
    HiPic_Header header{};
    EXPECT_EQ(ReadImageRowByNumber(run, number, pixels.data(), header, row), 0) << number;
    pixels.resize(static_cast<size_t>(header.width));
    return pixels;
}

// Row `k` of what the store holds of image `number`, as little-endian pixels.
std::vector<uint16_t> StoreRow(const RowStore& store, int number, int k)
{
    const PreloadedImage& image = store.images[number];
    const size_t width = static_cast<size_t>(image.width);
    const uint8_t* bytes = image.rows + static_cast<size_t>(k) * width * 2;
    std::vector<uint16_t> pixels(width);
    for (size_t i = 0; i < width; ++i) {
        pixels[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return pixels;
}

// The store holds the block's rows of every image, each equal to the file's.
void ExpectRowsOf(const RowStore& store, const Block& block, const e2e::ScanDir& dir)
{
    EXPECT_EQ(store.first_layer, block.first);
    EXPECT_EQ(store.layer_count, block.count);
    EXPECT_EQ(store.layer_step, block.step);
    EXPECT_EQ(store.group, block.group);
    ASSERT_EQ(store.image_count, kImages);
    const std::unique_ptr<RunState> direct = RunOf(dir);
    for (int n = 0; n < kImages; ++n) {
        SCOPED_TRACE(NameOf(n));
        ASSERT_NE(store.images[n].rows, nullptr);
        EXPECT_EQ(store.images[n].width, WidthOf(n));
        for (int k = 0; k < block.count; ++k) {
            for (int g = 0; g < block.group; ++g) {
                const int row = block.first + k * block.step + g;
                EXPECT_EQ(StoreRow(store, n, k * block.group + g), FileRow(*direct, n, row))
                    << "row " << row;
            }
        }
    }
}

struct BlockCase {
    const char* name;
    Block block;
    int threads;
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlockLoading : public ::testing::TestWithParam<BlockCase> {};

// Each image's rows of the block, whole or every step-th layer with its
// group of rows, on one thread or several, are the file's rows; the bytes
// and images read are counted.
TEST_P(BlockLoading, RowsEqualTheFilesRows)
{
    const BlockCase& c = GetParam();
    e2e::ScanDir dir;
    WriteScan(dir);
    Loading loading(dir, c.threads);
    ASSERT_EQ(loading.list.items.size(), static_cast<size_t>(kImages));
    size_t bytes = 0;
    ASSERT_TRUE(loading.loader.Allocate(1, c.block.rows(), bytes));
    EXPECT_GE(bytes, static_cast<size_t>(loading.list.layer_bytes * c.block.rows()));
    loading.loader.Start(c.block);
    std::string problem;
    ASSERT_TRUE(loading.loader.Wait(kGoOn, problem)) << problem;
    EXPECT_EQ(problem, "");
    ExpectRowsOf(loading.loader.store(), c.block, dir);
    long long read = 0;
    for (int n = 0; n < kImages; ++n) {
        read += 2LL * WidthOf(n) * c.block.rows();
    }
    EXPECT_EQ(loading.loader.bytes(), read);
    EXPECT_EQ(loading.progress.bytes_read.load(), read);
    EXPECT_EQ(loading.progress.images_read.load(), kImages);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockLoading,
    ::testing::Values(BlockCase{"every_layer", {0, kRows}, 1},
                      BlockCase{"middle_layers_on_three_threads", {2, 3}, 3},
                      BlockCase{"every_second_layer", {1, 4, 2}, 2},
                      BlockCase{"binned_pairs_every_third", {0, 3, 3, 2}, 1},
                      BlockCase{"last_layer", {kRows - 1, 1}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// With two buffers, the next block is read into the other one: the rows of
// the block before stay as they were, for the layers still computed.
TEST(BlockLoader, TheNextBlockLeavesTheOneBeforeInPlace)
{
    e2e::ScanDir dir;
    WriteScan(dir);
    Loading loading(dir, 2);
    size_t bytes = 0;
    ASSERT_TRUE(loading.loader.Allocate(2, 4, bytes));
    std::string problem;
    const Block first{0, 4};
    const Block second{4, 4};
    loading.loader.Start(first);
    ASSERT_TRUE(loading.loader.Wait(kGoOn, problem)) << problem;
    const RowStore before = loading.loader.store();
    loading.loader.Start(second);
    ASSERT_TRUE(loading.loader.Wait(kGoOn, problem)) << problem;
    ExpectRowsOf(loading.loader.store(), second, dir);
    ExpectRowsOf(before, first, dir);
}

struct ProblemCase {
    const char* name;
    void (*spoil)(const e2e::ScanDir&);
    Block block;
    const char* file;   // the image named
    int error;          // the system's errno, 0 for none
    const char* text;   // '@' stands for the image's path
};

void PrintTo(const ProblemCase& c, std::ostream* os)
{
    *os << c.name;
}

void Q005Missing(const e2e::ScanDir& dir)
{
    dir.Remove("q005.img");
}

void Q003Narrower(const e2e::ScanDir& dir)
{
    dir.WriteImage("q003.img", ImageOf(3, kWidth - 1));
}

void Untouched(const e2e::ScanDir&) {}

class BlockLoaderProblems : public ::testing::TestWithParam<ProblemCase> {};

// An image that cannot serve the block fails the read, and the problem
// names it, with the system's errno where a call on it failed.
TEST_P(BlockLoaderProblems, NameTheImage)
{
    const ProblemCase& c = GetParam();
    e2e::ScanDir dir;
    WriteScan(dir);
    c.spoil(dir);
    Loading loading(dir);
    size_t bytes = 0;
    ASSERT_TRUE(loading.loader.Allocate(1, c.block.rows(), bytes));
    const std::string path = dir.File(c.file);
    std::string text = c.text;
    text.replace(text.find('@'), 1, path);

    loading.loader.Start(c.block);
    LoadProblem problem;
    EXPECT_FALSE(loading.loader.Wait(kGoOn, problem));
    EXPECT_EQ(problem.text, text);
    EXPECT_EQ(problem.file, path);
    EXPECT_EQ(problem.error, c.error);

    // The same again, as a text alone.
    loading.loader.Start(c.block);
    std::string said;
    EXPECT_FALSE(loading.loader.Wait(kGoOn, said));
    EXPECT_EQ(said, text);
}

INSTANTIATE_TEST_SUITE_P(
    Images, BlockLoaderProblems,
    ::testing::Values(
        ProblemCase{"missing", Q005Missing, {0, 2}, "q005.img", ENOENT,
                    "cannot open @ (No such file or directory)"},
        ProblemCase{"narrower_than_the_dark_image", Q003Narrower, {0, 2}, "q003.img", 0,
                    "@ is 9 pixels wide, the dark image 10"},
        ProblemCase{"rows_beyond_the_images", Untouched, {6, 3}, "dark.img", 0,
                    "@ holds 8 whole rows, too few for layers 6:8"}),
    [](const auto& info) { return std::string(info.param.name); });

// SIGIO ignored while the test holds a lease: the kernel tells the holder
// of a lease that another open waits by that signal, whose default is to
// end the process.
class IgnoredSigio {
public:
    IgnoredSigio()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGIO, &ignore, &before_);
    }
    ~IgnoredSigio() { sigaction(SIGIO, &before_, nullptr); }
    IgnoredSigio(const IgnoredSigio&) = delete;
    IgnoredSigio& operator=(const IgnoredSigio&) = delete;

private:
    struct sigaction before_ {};
};

// A file whose opening by anyone else waits while the lease is held: the
// loader is held at that image until Release, whatever its speed.
class HeldImage {
public:
    explicit HeldImage(const std::string& path) : fd_(open(path.c_str(), O_RDONLY))
    {
        held_ = fd_ >= 0 && fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
    }
    ~HeldImage()
    {
        Release();
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;

    bool held() const { return held_; }
    void Release()
    {
        if (held_) {
            fcntl(fd_, F_SETLEASE, F_UNLCK);
            held_ = false;
        }
    }

private:
    int fd_;
    bool held_ = false;
};

// The read is held at the dark image, the first one read, on one thread:
// a tick that says stop before it is let go ends the read there, with no
// problem to tell and no other image read; one that goes on reads them all.
TEST(BlockLoader, WaitEndsTheReadWhenTheTickSaysStop)
{
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "go on");
        e2e::ScanDir dir;
        WriteScan(dir);
        Loading loading(dir);
        size_t bytes = 0;
        ASSERT_TRUE(loading.loader.Allocate(1, 2, bytes));
        const IgnoredSigio quiet;
        HeldImage dark(dir.File("dark.img"));
        ASSERT_TRUE(dark.held()) << "no lease on the dark image: " << std::strerror(errno);

        loading.loader.Start(Block{0, 2});
        int ticks = 0;
        LoadProblem problem;
        const bool loaded = loading.loader.Wait(
            [&] {
                // The first tick answers while the dark image is still held.
                if (++ticks > 1) {
                    dark.Release();
                }
                return !stop;
            },
            problem);
        EXPECT_GE(ticks, 2);
        EXPECT_EQ(loaded, !stop);
        EXPECT_EQ(problem.text, "");
        EXPECT_EQ(loading.progress.images_read.load(), stop ? 1 : kImages);
        if (!stop) {
            ExpectRowsOf(loading.loader.store(), Block{0, 2}, dir);
        }
    }
}

}  // namespace
