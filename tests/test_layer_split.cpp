// The shares of a split run, and where a task learns its I and N.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/layer_split.h"

namespace {

// Every share of first..last over N tasks, laid end to end, must be exactly
// the range: contiguous, in order, no gap, no overlap, sizes within one.
void ExpectSharesTile(int first, int last, int n)
{
    SCOPED_TRACE(testing::Message() << first << ":" << last << " over " << n);
    // long long, so that `next` plus a wrong count near INT_MAX cannot wrap and pass by accident.
    long long next = first;
    int smallest = INT_MAX;
    int largest = 0;
    for (int i = 0; i < n; ++i) {
        const LayerShare share = ShareOfRange(first, last, SplitTask{i, n});
        // Zero is allowed: with more tasks than layers, some tasks get nothing.
        ASSERT_GE(share.count, 0) << "task " << i;
        // Each share must start where the previous one ended, which proves it is contiguous, in
        // order, with no gap and no overlap.
        ASSERT_EQ(share.first, next) << "task " << i;
        next += share.count;
        smallest = std::min(smallest, share.count);
        largest = std::max(largest, share.count);
    }
    // Casting before adding one keeps last + 1 from overflowing when last is INT_MAX - 1.
    EXPECT_EQ(next, static_cast<long long>(last) + 1);
    // This works out to shares of floor or ceil of length/n. For example, 10 over 4 gives sizes 3,
    // 3, 2, 2.
    EXPECT_LE(largest - smallest, 1);
}

TEST(LayerSplit, SharesTileTheRange)
{
    // 4 × 10 × 11 = 440 combinations. The large n values exceed most lengths and so exercise empty
    // shares.
    for (int first : {0, 1, 7, 1000}) {
        for (int length : {1, 2, 3, 4, 5, 9, 10, 11, 64, 2048}) {
            for (int n : {1, 2, 3, 4, 5, 7, 16, 63, 64, 65, 3000}) {
                ExpectSharesTile(first, first + length - 1, n);
            }
        }
    }
    // Near the int limits the index arithmetic must not wrap.
    ExpectSharesTile(0, INT_MAX - 1, 7);
    ExpectSharesTile(INT_MAX - 10, INT_MAX - 1, 4);
    // Over two billion layers across 100000 tasks, so the per-task size times the index is far
    // beyond int.
    ExpectSharesTile(5, INT_MAX - 1, 100000);
}

TEST(LayerSplit, SharesOfKnownRanges)
{
    struct Case {
        int first, last, n;
        std::vector<std::pair<int, int>> shares;  // first, count of task 0..n-1
    };
    // The remainder goes to the lowest-numbered tasks. For example, 0..9 over 4 gives 10 = 4·2 +
    // 2, so tasks 0 and 1 take 3 each. Empty shares start at last + 1, as in the (13, 0) entries.
    const Case cases[] = {
        {0, 9, 4, {{0, 3}, {3, 3}, {6, 2}, {8, 2}}},
        {0, 2047, 16, {{0, 128}, {128, 128}, {256, 128}, {384, 128}, {512, 128}, {640, 128},
                       {768, 128}, {896, 128}, {1024, 128}, {1152, 128}, {1280, 128}, {1408, 128},
                       {1536, 128}, {1664, 128}, {1792, 128}, {1920, 128}}},
        {10, 12, 5, {{10, 1}, {11, 1}, {12, 1}, {13, 0}, {13, 0}}},
        {5, 5, 1, {{5, 1}}},
        {3, 9, 2, {{3, 4}, {7, 3}}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.n; ++i) {
            SCOPED_TRACE(testing::Message() << c.first << ":" << c.last << " task " << i << "/" << c.n);
            const LayerShare share = ShareOfRange(c.first, c.last, SplitTask{i, c.n});
            EXPECT_EQ(share.first, c.shares[i].first);
            EXPECT_EQ(share.count, c.shares[i].second);
            // For an empty share last() is first − 1: 12 for the shares starting at 13.
            EXPECT_EQ(share.last(), c.shares[i].first + c.shares[i].second - 1);
        }
    }
}

TEST(LayerSplit, ParsesTaskOfCount)
{
    struct Case {
        const char* text;
        bool ok;
        int index, count;
    };
    // The accepted form is digits "/" digits with 0 ≤ I < N. Leading zeros are allowed, but signs,
    // blanks, decimals, extra parts and counts beyond int are all refused.
    const Case cases[] = {
        {"0/1", true, 0, 1},       {"3/4", true, 3, 4},       {"0/4", true, 0, 4},
        {"12/100", true, 12, 100}, {"007/8", true, 7, 8},     {"999999998/999999999", true, 999999998, 999999999},
        {"4/4", false, 0, 0},      {"5/4", false, 0, 0},      {"0/0", false, 0, 0},
        {"-1/4", false, 0, 0},     {"1/-4", false, 0, 0},     {"+1/4", false, 0, 0},
        {"1", false, 0, 0},        {"/4", false, 0, 0},       {"1/", false, 0, 0},
        {"", false, 0, 0},         {"1/4/5", false, 0, 0},    {" 1/4", false, 0, 0},
        {"1/4 ", false, 0, 0},     {"1.0/4", false, 0, 0},    {"1/9999999999", false, 0, 0},
        {"slurm", false, 0, 0},    {"a/b", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A value no parse yields, to show that a refusal leaves the task untouched.
        SplitTask task{-5, -5};
        std::string error;
        ASSERT_EQ(ParseSplit(c.text, task, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(task.index, c.index);
            EXPECT_EQ(task.count, c.count);
            EXPECT_EQ(error, "");
        } else {
            // A refusal leaves the task as it was and names what was given.
            EXPECT_EQ(task.index, -5);
            EXPECT_EQ(task.count, -5);
            EXPECT_EQ(error.rfind("--split ", 0), 0u) << error;
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        }
    }
}

TEST(LayerSplit, TakesTaskFromTheJobArray)
{
    struct Case {
        const char* id;
        const char* min;
        const char* count;
        const char* max;
        bool ok;
        int index, count_out;
        const char* error_part;  // a piece of the refusal
    };
    // The index is the array id minus SLURM_ARRAY_TASK_MIN. For example, id 12 with min 10 gives
    // task 2 of 4. A missing max is accepted.
    const Case cases[] = {
        {"0", "0", "4", "3", true, 0, 4, ""},
        {"3", "0", "4", "3", true, 3, 4, ""},
        {"12", "10", "4", "13", true, 2, 4, ""},
        {"12", "10", "4", nullptr, true, 2, 4, ""},
        {"0", "0", "1", "0", true, 0, 1, ""},
        {nullptr, "0", "4", "3", false, 0, 0, "SLURM_ARRAY_TASK_ID is not set"},
        {"1", nullptr, "4", "3", false, 0, 0, "SLURM_ARRAY_TASK_MIN is not set"},
        {"1", "0", nullptr, "3", false, 0, 0, "SLURM_ARRAY_TASK_COUNT is not set"},
        {nullptr, nullptr, nullptr, nullptr, false, 0, 0, "SLURM_ARRAY_TASK_ID is not set"},
        {"", "0", "4", "3", false, 0, 0, "SLURM_ARRAY_TASK_ID is ''"},
        {"x1", "0", "4", "3", false, 0, 0, "SLURM_ARRAY_TASK_ID is 'x1'"},
        {"1", "0", "-4", "3", false, 0, 0, "SLURM_ARRAY_TASK_COUNT is '-4'"},
        {"1", "0", "4", "z", false, 0, 0, "SLURM_ARRAY_TASK_MAX is 'z'"},
        {"4", "0", "4", "3", false, 0, 0, "task 4 is not one of the 4 tasks from 0 on"},
        {"2", "3", "4", "6", false, 0, 0, "task 2 is not one of the 4 tasks from 3 on"},
        {"0", "0", "0", "0", false, 0, 0, "task 0 is not one of the 0 tasks"},
        // --array=0-6:2 runs ids 0, 2, 4, 6: task 2 would take share 2 of 4.
        {"2", "0", "4", "6", false, 0, 0, "not the ids 0 to 6 without gaps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.id ? c.id : "unset") << " " << (c.min ? c.min : "unset")
                                        << " " << (c.count ? c.count : "unset") << " "
                                        << (c.max ? c.max : "unset"));
        SplitTask task{-5, -5};
        std::string error;
        ASSERT_EQ(SplitFromSlurm(SlurmArrayEnv{c.id, c.min, c.count, c.max}, task, error), c.ok)
            << error;
        if (c.ok) {
            EXPECT_EQ(task.index, c.index);
            EXPECT_EQ(task.count, c.count_out);
        } else {
            // Only the index is checked here; the count keeps no sentinel guarantee in this test.
            EXPECT_EQ(task.index, -5);
            EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        }
    }
}

}  // namespace
