// The sinogram storage a batch job keeps from layer to layer.
#include <gtest/gtest.h>

#include "core/sinogram_storage.h"

namespace {

TEST(SinogramStorage, KeepsStorageThatIsBigEnoughAndGrowsWhenNot)
{
    SinogramStorage storage;
    ASSERT_TRUE(storage.Reserve(500, 2048));
    double* const values = storage.values();
    ASSERT_NE(values, nullptr);
    ASSERT_NE(storage.black_flags(), nullptr);
    ASSERT_NE(storage.good_sum(), nullptr);
    values[500 * 2048 - 1] = 7.0;

    // The next layer of the same scan, and a smaller one, reuse the pages.
    ASSERT_TRUE(storage.Reserve(500, 2048));
    EXPECT_EQ(storage.values(), values);
    ASSERT_TRUE(storage.Reserve(3, 5));
    EXPECT_EQ(storage.values(), values);
    EXPECT_EQ(values[500 * 2048 - 1], 7.0);

    // A bigger one gets room for all of it.
    ASSERT_TRUE(storage.Reserve(501, 2048));
    storage.values()[501 * 2048 - 1] = 1.0;
    storage.black_flags()[500] = 1;
    storage.good_sum()[2047] = 1.0;
}

TEST(SinogramStorage, NothingToHoldNeedsNoStorage)
{
    SinogramStorage storage;
    EXPECT_TRUE(storage.Reserve(0, 2048));
    EXPECT_EQ(storage.values(), nullptr);
    EXPECT_EQ(storage.black_flags(), nullptr);
    EXPECT_TRUE(storage.Reserve(-1, -1));
}

}  // namespace
