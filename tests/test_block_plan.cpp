// The plan of a batch: how many jobs and how large blocks fit the memory,
// when the next block is read while one is computed, and which layers each
// block holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/block_plan.h"

namespace {

TEST(BlockPlan, BlocksAndJobsFitTheMemory)
{
    struct Case {
        long long memory;
        int jobs;
        int layers;
        bool fits;
        BlockPlan plan;
    };
    const BatchSizes sizes{100, 1000, 45, 5};
    for (const Case& c : {
             Case{1150, 1, 10, true, {1, 10, 1, 1}},  // exactly one layer on one job
             Case{1149, 1, 10, false, {}},            // one byte short
             Case{2350, 2, 10, true, {3, 4, 2, 1}},   // 3 layers fit with 2 jobs; two blocks of
                                                      // 1 would leave a job idle
             Case{2250, 2, 10, true, {2, 5, 2, 1}},   // 2 layers: one for each job
             Case{2150, 2, 10, true, {10, 1, 1, 1}},  // 2 jobs would share 1 layer: 1 job, all layers
             Case{1000000000, 8, 5, true, {5, 1, 5, 1}},   // no more jobs than layers
             Case{1000000000, 4, 64, true, {64, 1, 4, 1}},  // everything in one block
             Case{3183, 1, 64, true, {10, 7, 1, 2}},  // two blocks of 10 fit: 7 blocks, one read ahead
             Case{2660, 2, 10, true, {5, 2, 2, 1}},   // two blocks of 3: under 4 layers a job
             Case{5050, 2, 40, true, {14, 3, 2, 2}},  // two blocks of 14 keep both jobs busy
             Case{4150, 2, 10, true, {10, 1, 2, 1}},  // one block: nothing to read ahead
         }) {
        BlockPlan plan{};
        ASSERT_EQ(PlanBlocks(sizes, c.memory, c.jobs, c.layers, plan), c.fits) << c.memory;
        if (c.fits) {
            EXPECT_EQ(plan.block_layers, c.plan.block_layers) << c.memory;
            EXPECT_EQ(plan.blocks, c.plan.blocks) << c.memory;
            EXPECT_EQ(plan.jobs, c.plan.jobs) << c.memory;
            EXPECT_EQ(plan.buffers, c.plan.buffers) << c.memory;
            EXPECT_LE(sizes.fixed_bytes + plan.jobs * sizes.job_bytes +
                          plan.buffers * (sizes.buffer_bytes + plan.block_layers * sizes.layer_bytes),
                      c.memory);
        }
    }
}

// Without read-ahead one buffer takes the whole rest: the memory that
// reads 7 blocks of 10 ahead gives 4 blocks of 16 instead.
TEST(BlockPlan, NoReadAheadWhenNotAsked)
{
    const BatchSizes sizes{100, 1000, 45, 5};
    BlockPlan plan{};
    ASSERT_TRUE(PlanBlocks(sizes, 3183, 1, 64, plan, false));
    EXPECT_EQ(plan.block_layers, 16);
    EXPECT_EQ(plan.blocks, 4);
    EXPECT_EQ(plan.jobs, 1);
    EXPECT_EQ(plan.buffers, 1);
}

// No layer, or no job, is no plan, whatever the memory.
TEST(BlockPlan, NothingToPlanIsRefused)
{
    const BatchSizes sizes{100, 1000, 45, 5};
    BlockPlan plan{};
    EXPECT_FALSE(PlanBlocks(sizes, 1000000000, 1, 0, plan));
    EXPECT_FALSE(PlanBlocks(sizes, 1000000000, 0, 10, plan));
    EXPECT_FALSE(PlanBlocks(sizes, 1000000000, 4, -3, plan));
}

// Over every memory from the least to all layers at once, the blocks of
// the plan cover the range exactly once, in order, each within the
// plan's bounds, and the plan stays within the memory.
TEST(BlockPlan, BlocksCoverTheRangeOnce)
{
    const BatchSizes sizes{100, 1000, 45, 5};
    for (const int step : {1, 3}) {
        for (const int jobs : {1, 2, 5}) {
            for (long long memory = 1150; memory <= 12000; memory += 37) {
                SCOPED_TRACE(testing::Message() << "step " << step << ", " << jobs
                                                << " jobs, memory " << memory);
                constexpr int kFirst = 7;
                constexpr int kLayers = 23;
                const int last = kFirst + (kLayers - 1) * step;
                BlockPlan plan{};
                if (!PlanBlocks(sizes, memory, jobs, kLayers, plan)) {
                    ADD_FAILURE() << "no plan";
                    continue;
                }
                EXPECT_LE(sizes.fixed_bytes + plan.jobs * sizes.job_bytes +
                              plan.buffers *
                                  (sizes.buffer_bytes + plan.block_layers * sizes.layer_bytes),
                          memory);
                EXPECT_GE(plan.jobs, 1);
                EXPECT_LE(plan.jobs, std::min(jobs, plan.block_layers));
                int next = kFirst;
                for (int index = 0; index < plan.blocks; ++index) {
                    const Block block = BlockOf(plan, kFirst, last, index, step);
                    EXPECT_EQ(block.first, next) << "block " << index;
                    EXPECT_EQ(block.step, step);
                    EXPECT_GE(block.count, 1) << "block " << index;
                    EXPECT_LE(block.count, plan.block_layers) << "block " << index;
                    next = block.last() + step;
                }
                EXPECT_EQ(next, last + step);
            }
        }
    }
}

// A block's layers, and the rows a binned layer's group takes.
TEST(BlockPlan, BlockOfGivesItsLayers)
{
    const BlockPlan plan{3, 3, 1, 1};
    const Block first = BlockOf(plan, 2, 9, 0);
    EXPECT_EQ(first.first, 2);
    EXPECT_EQ(first.count, 3);
    EXPECT_EQ(first.last(), 4);
    const Block last = BlockOf(plan, 2, 9, 2);
    EXPECT_EQ(last.first, 8);
    EXPECT_EQ(last.count, 2);  // the last block holds the rest
    EXPECT_EQ(last.last(), 9);

    const Block stepped = BlockOf(plan, 0, 14, 1, 2);  // layers 0, 2, ... 14
    EXPECT_EQ(stepped.first, 6);
    EXPECT_EQ(stepped.count, 3);
    EXPECT_EQ(stepped.last(), 10);
    Block binned = stepped;
    binned.group = 2;
    EXPECT_EQ(binned.last_row(), 11);
    EXPECT_EQ(binned.rows(), 6);
}

}  // namespace
