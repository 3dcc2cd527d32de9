// The one writer of a one-dimensional dataset: the values, their stored
// type and a contiguous layout, as any reader sees them; the open dataset
// handed back when asked for; a refusal when the name is taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/hdf5_library.h"
#include "imageio/hdf5_vector_writer.h"
#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"

namespace {

TEST(Hdf5VectorWriter, WritesTheValuesWholeInTheStoredType)
{
    e2e::ScanDir dir;
    const std::string path = dir.File("v.h5");
    const std::vector<int> layers = {3, 5, 7};
    const std::vector<double> centres = {63.5, -0.25, 1e300};
    {
        const auto lock = LockHdf5();
        Hdf5Handle file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
        ASSERT_TRUE(file.valid());
        ASSERT_TRUE(WriteHdf5Vector(file.get(), "layer", H5T_STD_I32LE, H5T_NATIVE_INT,
                                    layers.size(), layers.data()));
        Hdf5Handle kept;
        ASSERT_TRUE(WriteHdf5Vector(file.get(), "centre", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE,
                                    centres.size(), centres.data(), &kept));
        EXPECT_TRUE(kept.valid());
        EXPECT_EQ(H5Iget_type(kept.get()), H5I_DATASET);
        // A name already taken is refused (the library stays quiet: hdf5_library.h).
        EXPECT_FALSE(WriteHdf5Vector(file.get(), "layer", H5T_STD_I32LE, H5T_NATIVE_INT,
                                     layers.size(), layers.data()));
        kept.Reset();
        ASSERT_TRUE(file.Reset());
    }
    EXPECT_EQ(h5probe::ReadInts(path, "/layer"), layers);
    EXPECT_EQ(h5probe::ReadDoubles(path, "/centre"), centres);
    const h5probe::DatasetShape layer = h5probe::Describe(path, "/layer");
    EXPECT_EQ(layer.type_class, H5T_INTEGER);
    EXPECT_EQ(layer.type_size, 4u);
    EXPECT_EQ(layer.order, H5T_ORDER_LE);
    EXPECT_EQ(layer.dims, std::vector<hsize_t>{3});
    EXPECT_TRUE(layer.chunk.empty());
    const h5probe::DatasetShape centre = h5probe::Describe(path, "/centre");
    EXPECT_EQ(centre.type_class, H5T_FLOAT);
    EXPECT_EQ(centre.type_size, 8u);
    EXPECT_EQ(centre.dims, std::vector<hsize_t>{3});
    EXPECT_TRUE(centre.chunk.empty());
}

}  // namespace
