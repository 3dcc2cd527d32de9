// sinobatch's options beside the run's own: spellings that mean the same,
// and the option records' checks as the program applies them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

void MakeScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult r =
        dir.Run("makescan", {".", "--width", "40", "--rows", "4", "--shots", "24", "--i0-every",
                             "8", "--axis-offset", "2.5", "--seed", "9"});
    ASSERT_EQ(r.status, 0) << r.err;
}

// The American spelling is the same option: the same table, the same line
// on standard output, and both together are one flag given twice.
TEST(BatchSpellings, CentersIsCentres)
{
    e2e::ScanDir british;
    e2e::ScanDir american;
    MakeScan(british);
    MakeScan(american);
    const e2e::RunResult a = british.Run("sinobatch", {"--quiet", "--centres"});
    const e2e::RunResult b = american.Run("sinobatch", {"--quiet", "--centers"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, a.err);
    EXPECT_NE(a.out.find("centres: centres.csv: 4 layers"), std::string::npos) << a.out;
    EXPECT_EQ(e2e::Contents(american), e2e::Contents(british));
    const e2e::RunResult help = british.Run("sinobatch", {"--help"});
    EXPECT_NE(help.out.find("  --centres,--centers "), std::string::npos) << help.out;
}

}  // namespace
