// The chain of stages: its sinogram stages applied in order and recorded in
// order; a batch without sinogram stages streams each layer's rows to its
// output as they are made, a batch with them hands the output each layer
// whole, after the stages, while the summary keeps the values of the
// sinogram before them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/layer_batch.h"
#include "engine/run_stages.h"
#include "tests/e2e_harness.h"

namespace {

// Adds `add` to every value, then multiplies it by `times`; fails on layer
// `fail_on`.
class AffineStage : public SinogramStage {
public:
    AffineStage(std::string name, double add, double times, int fail_on = -1)
        : name_(std::move(name)), add_(add), times_(times), fail_on_(fail_on)
    {
    }
    std::string Describe(int width) const override
    {
        return name_ + " of " + std::to_string(width);
    }
    long long WorkBytes(int width, int shots) const override { return 3LL * width * shots; }
    std::unique_ptr<StageWork> NewWork() const override { return std::make_unique<StageWork>(); }
    bool Apply(int layer, double* rows, int width, int shots, StageWork& work,
               std::string& error) const override
    {
        if (layer == fail_on_) {
            error = name_ + " failed on layer " + std::to_string(layer);
            return false;
        }
        for (int i = 0; i < width * shots; ++i) {
            rows[i] = (rows[i] + add_) * times_;
        }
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
    ASSERT_TRUE(ApplyStages(chain, 7, rows.data(), 3, 2, work, error)) << error;
    EXPECT_EQ(rows, (std::vector<double>{4, 6, 8, 10, 12, 14}));  // (x + 1) * 2, not x * 2 + 1
    EXPECT_EQ(chain.Provenance(3), "plus one of 3; twice of 3");
    EXPECT_EQ(chain.WorkBytes(3, 2), 2 * 18);
    ASSERT_EQ(work.stages.size(), 2u);
    EXPECT_EQ(work.stages[0]->note, "plus one applied");
    EXPECT_EQ(work.stages[1]->note, "twice applied");
}

TEST(RunStages, AnEmptyChainLeavesTheRowsAndRecordsNothing)
{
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
    EXPECT_FALSE(ApplyStages(chain, 3, rows.data(), 2, 1, work, error));
    EXPECT_EQ(error, "plus one failed on layer 3");
    EXPECT_EQ(rows, (std::vector<double>{1, 2}));  // the later stage not applied
}

TEST(RunStages, RingOptionsMakeTheStripeStage)
{
    StageOptions options;
    options.rings.enabled = true;
    const RunStages chain = MakeStages(options);
    ASSERT_EQ(chain.sinogram.size(), 1u);
    EXPECT_EQ(chain.Provenance(64), DescribeRings(options.rings, 64));
    EXPECT_GT(chain.WorkBytes(64, 40), 0);
}

// What a layer's output was given: each WriteRows call's rows.
struct LayerRecord {
    std::vector<int> calls;  // rows per call
    std::vector<double> rows;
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
        record_.calls.push_back(count);
        record_.rows.insert(record_.rows.end(), rows, rows + static_cast<size_t>(count) * width_);
        return true;
    }
    std::string FileName() const override { return "the recording"; }
    const std::string& SummaryPart() const override { return summary_; }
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

// Runs the batch in `dir` with `stages`, recording into `layers`.
int RecordBatch(const e2e::ScanDir& dir, const RunStages& stages, const std::string& tag,
                std::map<int, LayerRecord>& layers)
{
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr || chdir(dir.path().c_str()) != 0) {
        return -1;
    }
    BatchOptions options;
    options.quiet = true;
    options.jobs = 2;
    options.log_name = tag + ".log";
    const int status = RunLayerBatch(options, stages,
                                     [&](const BatchScan&, const RunStages&, RunFiles&) {
                                         return std::make_unique<RecordingRun>(layers, tag);
                                     });
    return chdir(here) == 0 ? status : -1;
}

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
    ASSERT_EQ(streamed.size(), static_cast<size_t>(kRows));
    ASSERT_EQ(staged.size(), static_cast<size_t>(kRows));
    for (int layer = 0; layer < kRows; ++layer) {
        SCOPED_TRACE(layer);
        const LayerRecord& plain = streamed[layer];
        const LayerRecord& whole = staged[layer];
        EXPECT_TRUE(plain.finished);
        EXPECT_TRUE(whole.finished);
        // Streamed: the rows as the run makes them, a part at a time.
        EXPECT_GT(plain.calls.size(), 1u);
        EXPECT_EQ(whole.calls, std::vector<int>{kShots});
        ASSERT_EQ(plain.rows.size(), static_cast<size_t>(kWidth * kShots));
        ASSERT_EQ(whole.rows.size(), plain.rows.size());
        for (size_t i = 0; i < plain.rows.size(); ++i) {
            ASSERT_EQ(whole.rows[i], (plain.rows[i] + 1.0) * 2.0) << i;
        }
        // The summary is the sinogram's before the stages.
        const auto before = dir.Read(e2e::Format("plain_%04d.tmp", layer));
        ASSERT_TRUE(before.has_value());
        EXPECT_FALSE(before->empty());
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
    ASSERT_EQ(RecordBatch(dir, PlusOneThenTwice(1), "failing", layers), kBatchFailed);
    EXPECT_FALSE(layers[1].finished);
}

}  // namespace
