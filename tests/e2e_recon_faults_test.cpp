// sinorecon on a scan it may not write to, and on rows without structure:
// the first pass of --centre fit writes nothing beside the scan, a check
// says what the run will do there, and a sinogram that has no centre fails
// its layer instead of taking an invented one.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/read_only_view.h"

namespace {

void MakeScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", "128", "--rows", "4", "--shots", "90"});
    ASSERT_EQ(made.status, 0) << made.err;
}


std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Every centre choice on a read-only scan: with --output-dir the check
// passes and the run makes the slices there (the first pass of fit
// included, with or without an absolute --log); without it the check and
// the run refuse alike, before the first pass.
TEST(ReconReadOnlyScan, CheckAndRunAgree)
{
    e2e::ScanDir scan;
    e2e::ScanDir view;
    MakeScan(scan);
    const auto before = e2e::Contents(scan);
    ReadOnlyView mount(scan.path(), view.path());
    if (!mount.why_not().empty()) {
        GTEST_SKIP() << mount.why_not();
    }
    const std::string refusal = "sinorecon: cannot write in the current directory " +
                                view.path() +
                                ": Read-only file system; give --output-dir a directory you can "
                                "write in\n";
    for (const std::vector<std::string>& centre :
         {std::vector<std::string>{}, {"--centre", "refined"}, {"--centre", "63.5"}}) {
        e2e::ScanDir out;
        const std::vector<std::string> args = With({"--quiet"}, centre);
        SCOPED_TRACE(centre.empty() ? "fit" : centre[1]);
        for (const std::vector<std::string>& to :
             {std::vector<std::string>{"--output-dir", out.path()},
              {"--output-dir", out.path(), "--log", out.File("w.log")}}) {
            const e2e::RunResult check = view.Run("sinorecon", With(With(args, to), {"--check"}));
            EXPECT_EQ(check.status, 0) << check.err;
            const e2e::RunResult run = view.Run("sinorecon", With(args, to));
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(out.Exists("rec/recon_0003.tif"));
            EXPECT_TRUE(out.Exists("rec/centres.csv"));
        }
        const e2e::RunResult check = view.Run("sinorecon", With(args, {"--check"}));
        const e2e::RunResult run = view.Run("sinorecon", args);
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(check.err, refusal);
        EXPECT_EQ(run.err, refusal);
        EXPECT_EQ(check.out, "");
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(e2e::Contents(scan), before);
}

// Every image the same: the sinograms hold no structure, so a refined
// centre is none (as sinoview centre says): the run fails, naming the
// layer, and writes no table of invented centres.
TEST(ReconFlatSinogram, RefinedCentreIsRefused)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    const std::string first = dir.ReadText("q001.img").value();
    for (int image = 2; image <= 98; ++image) {
        dir.WriteText(e2e::Format("q%03d.img", image), first);
    }
    const e2e::RunResult made = dir.Run("sinobatch", {"--quiet", "--layers", "2"});
    ASSERT_EQ(made.status, 0) << made.err;
    const e2e::RunResult view = dir.Run("sinoview", {"centre", "s0002.sin"});
    ASSERT_EQ(view.status, 1) << view.out;
    ASSERT_EQ(view.err, "sinoview: s0002.sin: flat sinogram: every centre fits alike, so there is "
                        "no centre to estimate\n");

    const e2e::RunResult run =
        dir.Run("sinorecon", {"--quiet", "--jobs", "1", "--layers", "2", "--centre", "refined"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("sinorecon: layer 2: flat sinogram: every centre fits alike, so there "
                            "is no centre to estimate; what it printed:\n",
                            0),
              0u)
        << run.err;
    EXPECT_FALSE(dir.Exists("rec/centres.csv"));
    EXPECT_FALSE(dir.Exists("rec/recon_0002.tif"));

    const e2e::RunResult files = dir.Run("sinorecon", {"--centre", "refined", "s0002.sin"});
    EXPECT_EQ(files.status, 1);
    EXPECT_EQ(files.err, "sinorecon: layer 2: flat sinogram: every centre fits alike, so there is "
                         "no centre to estimate\n");
    EXPECT_FALSE(dir.Exists("rec/centres.csv"));
}

}  // namespace
