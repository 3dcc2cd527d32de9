// The chain of stages: its sinogram stages applied in order and recorded in
// order; a batch without sinogram stages streams each layer's rows to its
// output as they are made, a batch with them hands the output each layer
// whole, after the stages, while the summary keeps the values of the
// sinogram before them. Stages that need rows around each layer have the
// loader read them, within the detector, and the plan count and say so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/batch_scan.h"
#include "engine/block_loader.h"
#include "engine/layer_batch.h"
#include "engine/layer_run.h"
#include "engine/run_stages.h"
#include "sinograms/sinogram_output.h"
#include "tests/e2e_harness.h"

namespace {

// Adds `add` to every value, then multiplies it by `times`; fails on layer
// `fail_on`.
class AffineStage : public SinogramStage {
public:
    // fail_on defaults to -1, which matches no layer used in these tests, so the stage fails only
    // when a layer is given.
    AffineStage(std::string name, double add, double times, int fail_on = -1)
        : name_(std::move(name)), add_(add), times_(times), fail_on_(fail_on)
    {
    }
    std::string Describe(int width) const override
    {
        return name_ + " of " + std::to_string(width);
    }
    // Reports 3 bytes per value, so a 3-wide layer of 2 shots needs 18 bytes and the two-stage
    // chain 36, the sum checked in the first test.
    long long WorkBytes(int width, int shots) const override { return 3LL * width * shots; }
    std::unique_ptr<StageWork> NewWork() const override { return std::make_unique<StageWork>(); }
    bool Apply(int layer, double* rows, int width, int shots, StageWork& work,
               std::string& error) const override
    {
        // The check comes before any value is changed, so a failing stage hands back the rows
        // untouched.
        if (layer == fail_on_) {
            error = name_ + " failed on layer " + std::to_string(layer);
            return false;
        }
        // The rows are shots rows of width values laid end to end. Each value becomes (x + add) *
        // times.
        for (int i = 0; i < width * shots; ++i) {
            rows[i] = (rows[i] + add_) * times_;
        }
        // The note lets tests see which stage's work object belongs to which stage, and in what
        // order they ran.
        work.note = name_ + " applied";
        return true;
    }

private:
    std::string name_;
    double add_;
    double times_;
    int fail_on_;
};

RunStages Chain(std::vector<std::unique_ptr<SinogramStage>> stages)
{
    RunStages chain;
    chain.sinogram = std::move(stages);
    return chain;
}

// Order matters: plus one then twice maps x to (x + 1) * 2. Only the first stage is given fail_on.
RunStages PlusOneThenTwice(int fail_on = -1)
{
    std::vector<std::unique_ptr<SinogramStage>> stages;
    stages.push_back(std::make_unique<AffineStage>("plus one", 1.0, 1.0, fail_on));
    stages.push_back(std::make_unique<AffineStage>("twice", 0.0, 2.0));
    return Chain(std::move(stages));
}

TEST(RunStages, AppliesItsStagesInOrderAndRecordsThemInOrder)
{
    const RunStages chain = PlusOneThenTwice();
    std::vector<double> rows = {1, 2, 3, 4, 5, 6};  // 2 shots of 3
    StagesWork work;
    std::string error;
    // Layer 7, width 3, 2 shots: value 1 becomes (1 + 1) * 2 = 4, and value 6 becomes 14.
    ASSERT_TRUE(ApplyStages(chain, 7, rows.data(), 3, 2, work, error)) << error;
    EXPECT_EQ(rows, (std::vector<double>{4, 6, 8, 10, 12, 14}));  // (x + 1) * 2, not x * 2 + 1
    // Provenance joins each stage's Describe(width) with "; ", in chain order.
    EXPECT_EQ(chain.Provenance(3), "plus one of 3; twice of 3");
    EXPECT_EQ(chain.WorkBytes(3, 2), 2 * 18);
    // ApplyStages fills work with one StageWork per stage, in chain order.
    ASSERT_EQ(work.stages.size(), 2u);
    EXPECT_EQ(work.stages[0]->note, "plus one applied");
    EXPECT_EQ(work.stages[1]->note, "twice applied");
}

TEST(RunStages, AnEmptyChainLeavesTheRowsAndRecordsNothing)
{
    // Default StageOptions make no stage, so the chain is empty: the rows are untouched,
    // provenance is empty and zero bytes are needed.
    const RunStages none = MakeStages(StageOptions{});
    EXPECT_TRUE(none.empty());
    std::vector<double> rows = {1, 2, 3, 4};
    StagesWork work;
    std::string error;
    ASSERT_TRUE(ApplyStages(none, 0, rows.data(), 2, 2, work, error));
    EXPECT_EQ(rows, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(none.Provenance(2), "");
    EXPECT_EQ(none.WorkBytes(2, 2), 0);
}

TEST(RunStages, AFailedStageStopsTheChainWithItsReason)
{
    const RunStages chain = PlusOneThenTwice(3);
    std::vector<double> rows = {1, 2};
    StagesWork work;
    std::string error;
    // The first stage fails on layer 3. ApplyStages returns false with that stage's own error
    // text, and the second stage never runs.
    EXPECT_FALSE(ApplyStages(chain, 3, rows.data(), 2, 1, work, error));
    EXPECT_EQ(error, "plus one failed on layer 3");
    EXPECT_EQ(rows, (std::vector<double>{1, 2}));  // the later stage not applied
}

TEST(RunStages, RingOptionsMakeTheStripeStage)
{
    StageOptions options;
    options.rings.enabled = true;
    // Enabling rings alone makes exactly one stage, whose provenance equals DescribeRings for the
    // same width and which needs working bytes.
    const RunStages chain = MakeStages(options);
    ASSERT_EQ(chain.sinogram.size(), 1u);
    EXPECT_EQ(chain.Provenance(64), DescribeRings(options.rings, 64));
    EXPECT_GT(chain.WorkBytes(64, 40), 0);
}

// What a layer's output was given: each WriteRows call's rows.
struct LayerRecord {
    // One entry per WriteRows call, giving that call's row count, so a layer handed over whole
    // shows a single entry equal to the shot count.
    std::vector<int> calls;  // rows per call
    std::vector<double> rows;
    bool summary_first = false;  // the summary was written before the first rows came
    bool finished = false;
};

class RecordingLayer : public LayerOutput {
public:
    RecordingLayer(LayerRecord& record, std::string summary, int width)
        : record_(record), summary_(std::move(summary)), width_(width)
    {
    }
    bool WriteRows(const double* rows, int count, std::string&) override
    {
        // Only the first call tests whether the summary file already exists, so summary_first
        // records the order of the summary and the first rows.
        if (record_.calls.empty()) {
            record_.summary_first = access(summary_.c_str(), F_OK) == 0;
        }
        record_.calls.push_back(count);
        // count rows of width_ values each are appended; the size_t cast keeps the product out of
        // int arithmetic.
        record_.rows.insert(record_.rows.end(), rows, rows + static_cast<size_t>(count) * width_);
        return true;
    }
    std::string FileName() const override { return "the recording"; }
    const std::string& SummaryPart() const override { return summary_; }
    // Only marks the record. The summary values are checked through the file named by SummaryPart
    // instead.
    bool Finish(const LayerSummary&, std::string&) override
    {
        record_.finished = true;
        return true;
    }
    void Abandon() override {}

private:
    LayerRecord& record_;
    std::string summary_;
    int width_;
};

// Keeps every layer's record, and its summary under `tag`_%04d.tmp.
class RecordingRun : public RunOutput {
public:
    RecordingRun(std::map<int, LayerRecord>& layers, std::string tag)
        : layers_(layers), tag_(std::move(tag))
    {
    }
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int, std::string&) override
    {
        // With jobs = 2, layers may be opened from more than one thread, and layers_[layer] can
        // insert into the shared map. The reference handed to RecordingLayer stays valid because
        // std::map nodes never move.
        std::lock_guard<std::mutex> hold(mutex_);
        return std::make_unique<RecordingLayer>(layers_[layer],
                                                e2e::Format("%s_%04d.tmp", tag_.c_str(), layer),
                                                width);
    }
    bool FinishRun(std::string&) override { return true; }
    std::vector<OutputName> LayerNames(int) const override { return {}; }

private:
    std::map<int, LayerRecord>& layers_;
    std::string tag_;
    std::mutex mutex_;
};

// In `dir` while it lives: the batch reads the scan in the current directory.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir)
    {
        // entered_ is true only when the old directory was saved and the change succeeded. The
        // destructor goes back only in that case.
        entered_ = getcwd(here_, sizeof here_) != nullptr && chdir(dir.c_str()) == 0;
    }
    ~InDirectory()
    {
        if (entered_) {
            EXPECT_EQ(chdir(here_), 0);
        }
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;
    bool entered() const { return entered_; }

private:
    // getcwd fails on paths longer than PATH_MAX, which leaves entered_ false.
    char here_[PATH_MAX];
    bool entered_ = false;
};

BatchOptions Quiet(const std::string& tag)
{
    BatchOptions options;
    options.quiet = true;
    options.jobs = 2;
    // Naming the log after the tag keeps two batches run in one directory from writing the same
    // log.
    options.log_name = tag + ".log";
    return options;
}

// Runs the batch in `dir` with `stages`, recording into `layers`.
int RecordBatch(const e2e::ScanDir& dir, const RunStages& stages, const std::string& tag,
                std::map<int, LayerRecord>& layers, BatchOptions options = {})
{
    const InDirectory in(dir.path());
    // Returns -1 without running the batch when the directory cannot be entered. Otherwise it
    // returns RunLayerBatch's status, such as kBatchDone or kBatchFailed.
    if (!in.entered()) {
        return -1;
    }
    // Options still carrying the default log name are replaced whole by Quiet(tag). A caller that
    // sets its own log name keeps all its options.
    if (options.log_name == BatchOptions{}.log_name) {
        options = Quiet(tag);
    }
    // The factory ignores the scan, the stages and the files, and always hands out a RecordingRun
    // on the shared map.
    return RunLayerBatch(options, stages, [&](const BatchScan&, const RunStages&, RunFiles&) {
        return std::make_unique<RecordingRun>(layers, tag);
    });
}

// Each layer's sinogram is 30 rows of 24 values, 720 values in all. Three detector rows give three
// layers.
constexpr int kWidth = 24;
constexpr int kRows = 3;
constexpr int kShots = 30;

TEST(RunStages, ABatchStreamsWithoutStagesAndHandsTheStagedLayerWholeWithThem)
{
    e2e::ScanDir dir;
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", std::to_string(kWidth), "--rows",
                             std::to_string(kRows), "--shots", std::to_string(kShots),
                             "--i0-every", "10", "--seed", "5"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::map<int, LayerRecord> streamed;
    std::map<int, LayerRecord> staged;
    ASSERT_EQ(RecordBatch(dir, RunStages{}, "plain", streamed), kBatchDone);
    ASSERT_EQ(RecordBatch(dir, PlusOneThenTwice(), "staged", staged), kBatchDone);
    EXPECT_EQ(StagedLayerBytes(RunStages{}, kWidth, kShots), 0);
    // Two stages need the whole layer as doubles, 8 * 24 * 30 = 5760 bytes, plus each stage's 3 *
    // 24 * 30 = 2160 bytes, 10080 in all. Without stages nothing is staged.
    EXPECT_EQ(StagedLayerBytes(PlusOneThenTwice(), kWidth, kShots),
              8LL * kWidth * kShots + 2 * 3LL * kWidth * kShots);
    ASSERT_EQ(streamed.size(), static_cast<size_t>(kRows));
    ASSERT_EQ(staged.size(), static_cast<size_t>(kRows));
    for (int layer = 0; layer < kRows; ++layer) {
        SCOPED_TRACE(layer);
        const LayerRecord& plain = streamed[layer];
        const LayerRecord& whole = staged[layer];
        EXPECT_TRUE(plain.finished);
        EXPECT_TRUE(whole.finished);
        // Streamed: the rows reach the output as the run makes them, before
        // it writes the summary; staged, the layer comes whole once the
        // run is done.
        EXPECT_FALSE(plain.summary_first);
        EXPECT_TRUE(whole.summary_first);
        // The staged layer arrives in a single WriteRows call holding all 30 shots.
        EXPECT_EQ(whole.calls, std::vector<int>{kShots});
        ASSERT_EQ(plain.rows.size(), static_cast<size_t>(kWidth * kShots));
        ASSERT_EQ(whole.rows.size(), plain.rows.size());
        for (size_t i = 0; i < plain.rows.size(); ++i) {
            // Exact equality holds because each staged value is the plain value put through (x +
            // 1) * 2.
            ASSERT_EQ(whole.rows[i], (plain.rows[i] + 1.0) * 2.0) << i;
        }
        // The summary is the sinogram's before the stages.
        const auto before = dir.Read(e2e::Format("plain_%04d.tmp", layer));
        ASSERT_TRUE(before.has_value());
        EXPECT_FALSE(before->empty());
        // The summary files are compared byte for byte, so the stages must not reach the summary.
        EXPECT_EQ(dir.Read(e2e::Format("staged_%04d.tmp", layer)), before);
    }
}

TEST(RunStages, AFailedStageFailsItsLayerNamingTheReason)
{
    e2e::ScanDir dir;
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", std::to_string(kWidth), "--rows",
                             std::to_string(kRows), "--shots", std::to_string(kShots),
                             "--i0-every", "10", "--seed", "5"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::map<int, LayerRecord> layers;
    // Failing on layer 1 makes the whole batch report kBatchFailed, and layer 1's output is never
    // finished.
    ASSERT_EQ(RecordBatch(dir, PlusOneThenTwice(1), "failing", layers), kBatchFailed);
    EXPECT_FALSE(layers[1].finished);
}

// Rows around, for a stage that filters across detector rows (phase
// retrieval): the chain needs them though it changes no sinogram.
RunStages RowsAround(int rows)
{
    RunStages chain;
    // Only rows_around is set, so the chain has no sinogram stage yet still makes the loader read
    // extra rows.
    chain.rows_around = rows;
    return chain;
}

struct RowsCase {
    const char* name;
    Block layers;
    int bin;
    int around;
    Block rows;  // what the loader reads
};

// Gives gtest the case name for failure messages, instead of a dump of the struct's bytes.
void PrintTo(const RowsCase& c, std::ostream* os)
{
    *os << c.name;
}

class RowsOfBlock : public ::testing::TestWithParam<RowsCase> {};

TEST_P(RowsOfBlock, ReadsTheLayersRowsAndTheRowsAroundThemWithinTheDetector)
{
    const RowsCase& c = GetParam();
    // The detector here has 100 rows, which bounds the rows read whenever rows around are asked
    // for.
    const Block rows = RowsOf(c.layers, c.bin, c.around, 100);
    EXPECT_EQ(rows.first, c.rows.first);
    EXPECT_EQ(rows.count, c.rows.count);
    EXPECT_EQ(rows.step, c.rows.step);
    EXPECT_EQ(rows.group, c.rows.group);
    EXPECT_EQ(rows.row_end, c.rows.row_end);
    // The plan's count of rows is never below what is read.
    const BlockRowShape shape = RowShape(c.layers.step, c.bin, c.around);
    // per_layer rows for each layer, plus beside rows at the ends, bound what the loader reads, so
    // the plan's memory figure is never too small.
    EXPECT_LE(rows.rows(), c.layers.count * shape.per_layer + shape.beside);
}

// Worked examples. Layers 10 to 14 with 2 around are read as rows 8 to 16, one run of 9. Layers
// 10, 14 and 18 with 2 around need rows 8 to 12, 12 to 16 and 16 to 20, which meet and are read as
// 13 rows from 8. Layers 10, 20 and 30 stay apart as 3 groups of 5, 10 rows apart. Binned by 2,
// layers 4 to 6 are rows 8 to 13, and with 1 around, rows 7 to 14.
INSTANTIATE_TEST_SUITE_P(
    Stages, RowsOfBlock,
    ::testing::Values(
        RowsCase{"none_around_as_before", {10, 5, 1, 1}, 1, 0, {10, 5, 1, 1, INT_MAX}},
        RowsCase{"none_around_binned_strided", {10, 5, 3, 1}, 2, 0, {20, 5, 6, 2, INT_MAX}},
        RowsCase{"adjacent_layers_share_their_rows", {10, 5, 1, 1}, 1, 2, {8, 9, 1, 1, 100}},
        RowsCase{"at_the_top_edge", {0, 4, 1, 1}, 1, 3, {-3, 10, 1, 1, 100}},
        RowsCase{"binned", {4, 3, 1, 1}, 2, 1, {7, 8, 1, 1, 100}},
        RowsCase{"strided_apart", {10, 3, 10, 1}, 1, 2, {8, 3, 10, 5, 100}},
        RowsCase{"strided_touching_read_as_one", {10, 3, 4, 1}, 1, 2, {8, 13, 1, 1, 100}}),
    [](const ::testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });

// Seven rows make the blocks at both ends reach past the detector when 3 rows around are asked
// for.
constexpr int kTallRows = 7;

void MakeTallScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", std::to_string(kWidth), "--rows",
                             std::to_string(kTallRows), "--shots", std::to_string(kShots),
                             "--i0-every", "10", "--seed", "9"});
    ASSERT_EQ(made.status, 0) << made.err;
}

// The rows of image `number` that the store holds for detector row `row`,
// as bytes.
std::string StoredRow(const RowStore& store, int number, int row)
{
    const PreloadedImage& image = store.images[number];
    const size_t bytes = static_cast<size_t>(image.width) * 2;
    // The store holds group rows per layer entry, the entries layer_step rows apart. For example,
    // with first_layer 8, layer_step 10 and group 5, row 21 is entry 1 and slot 5 + 3 = 8. Each
    // row is width 2-byte values.
    const int entry = (row - store.first_layer) / store.layer_step;
    const int index = entry * store.group + (row - store.first_layer) % store.layer_step;
    return std::string(reinterpret_cast<const char*>(image.rows) + index * bytes, bytes);
}

TEST(RunStages, TheLoaderReadsTheRowsAroundABlockClippedToTheDetector)
{
    e2e::ScanDir dir;
    MakeTallScan(dir);
    const InDirectory in(dir.path());
    ASSERT_TRUE(in.entered());
    BatchScan scan;
    ASSERT_EQ(OpenBatchScan(Quiet("loader"), scan), kBatchDone);
    ASSERT_EQ(scan.dark_rows, kTallRows);
    Progress progress(true, 1, static_cast<int>(scan.list.items.size()), kTallRows);
    BlockLoader whole(*scan.run, scan.list, scan.dark_width, 1, progress);
    BlockLoader around(*scan.run, scan.list, scan.dark_width, 1, progress);
    size_t bytes = 0;
    // whole loads all 7 rows as the reference. around has room for 2 layers plus 3 rows on each
    // side, 8 rows.
    ASSERT_TRUE(whole.Allocate(1, kTallRows, bytes));
    ASSERT_TRUE(around.Allocate(1, 2 + 2 * 3, bytes));
    whole.Start(Block{0, kTallRows});
    std::string problem;
    ASSERT_TRUE(whole.Wait([] { return true; }, problem)) << problem;
    // The top block, layers 0 and 1, and the bottom one, layers 5 and 6,
    // with 3 rows around: rows -3 to 4 and 2 to 9 of a detector of 7.
    for (const int first : {0, kTallRows - 2}) {
        SCOPED_TRACE(first);
        const Block rows = RowsOf(Block{first, 2}, 1, 3, scan.dark_rows);
        around.Start(rows);
        ASSERT_TRUE(around.Wait([] { return true; }, problem)) << problem;
        // The loop is clamped to rows 0 to 6, so only rows that exist on the detector are
        // compared. Clipping must neither shift nor drop any of them.
        for (int row = std::max(first - 3, 0); row <= std::min(first + 4, kTallRows - 1); ++row) {
            for (const LoadItem& item : scan.list.items) {
                ASSERT_EQ(StoredRow(around.store(), item.number, row),
                          StoredRow(whole.store(), item.number, row))
                    << "image " << item.number << ", row " << row;
            }
        }
    }
}

TEST(RunStages, RowsAroundChangeNoSinogramAndThePlanSaysThem)
{
    e2e::ScanDir dir;
    MakeTallScan(dir);
    std::map<int, LayerRecord> plain;
    std::map<int, LayerRecord> around;
    // One block of every layer: its rows around lie past both edges.
    ASSERT_EQ(RecordBatch(dir, RunStages{}, "plain", plain), kBatchDone);
    // Rows around with no sinogram stage must give the same rows, call pattern and summary files
    // as the plain run.
    ASSERT_EQ(RecordBatch(dir, RowsAround(2), "around", around), kBatchDone);
    ASSERT_EQ(around.size(), static_cast<size_t>(kTallRows));
    for (int layer = 0; layer < kTallRows; ++layer) {
        SCOPED_TRACE(layer);
        EXPECT_TRUE(around[layer].finished);
        EXPECT_EQ(around[layer].rows, plain[layer].rows);
        EXPECT_EQ(around[layer].calls, plain[layer].calls);  // no sinogram stage: streamed
        EXPECT_EQ(dir.Read(e2e::Format("around_%04d.tmp", layer)),
                  dir.Read(e2e::Format("plain_%04d.tmp", layer)));
    }
}

// What the check prints on standard output.
std::string CheckText(const e2e::ScanDir& dir, const RunStages& stages)
{
    const InDirectory in(dir.path());
    EXPECT_TRUE(in.entered());
    BatchOptions options = Quiet("check");
    options.quiet = false;
    options.check = true;
    // Step 3 over layers 0 to 6 selects layers 0, 3 and 6, which the plan prints as 0:6:3.
    options.layer_step = 3;
    options.all_layers = false;
    options.first_layer = 0;
    options.last_layer = kTallRows - 1;
    // Flushing before the redirection keeps earlier buffered output out of the capture; the dup
    // keeps the real standard output to restore.
    std::fflush(stdout);
    const int saved = dup(fileno(stdout));
    FILE* text = std::tmpfile();
    if (saved < 0 || text == nullptr) {
        ADD_FAILURE() << "cannot take standard output";
        return {};
    }
    dup2(fileno(text), fileno(stdout));
    const SinogramFormatOptions raw;
    const int status = RunLayerBatch(options, stages, MakeSinogramOutput(raw, options));
    // Flushed again before restoring, so all of the batch's buffered output lands in the temporary
    // file.
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    EXPECT_EQ(status, kBatchDone);
    std::string out;
    // The file position is at the end after writing, so it is rewound before reading the capture
    // back.
    std::rewind(text);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, text)) > 0;) {
        out.append(buffer, n);
    }
    std::fclose(text);
    return out;
}

// "1.2 KiB" of the plan's "images, 1.2 KiB of rows per layer".
std::string PerLayer(const std::string& plan)
{
    const size_t end = plan.find(" of rows per layer");
    const size_t start = plan.rfind("images, ", end);
    EXPECT_NE(end, std::string::npos) << plan;
    EXPECT_NE(start, std::string::npos) << plan;
    // Returns an empty string after reporting the failure when either marker is missing. The 8
    // skipped characters are "images, ".
    return end == std::string::npos || start == std::string::npos
               ? std::string()
               : plan.substr(start + 8, end - start - 8);
}

TEST(RunStages, TheCheckSaysTheRowsAroundOnlyWhenThereAreSome)
{
    e2e::ScanDir dir;
    MakeTallScan(dir);
    const std::string plain = CheckText(dir, RunStages{});
    const std::string around = CheckText(dir, RowsAround(2));
    EXPECT_EQ(plain.find("above and below"), std::string::npos) << plain;
    EXPECT_NE(around.find("; and 2 rows above and below each block's layers for the stages, "
                          "within rows 0 to 6\n"),
              std::string::npos)
        << around;
    // Layers 0, 3, 6, each counted with its 2 rows around: 5 rows a layer.
    EXPECT_NE(plain.find("sinobatch: layers 0:6:3 in"), std::string::npos) << plain;
    // Counting each layer's 2 rows above and below must change the per-layer figure, while the
    // plain plan does not mention rows around at all.
    EXPECT_NE(PerLayer(around), PerLayer(plain));
}

}  // namespace
