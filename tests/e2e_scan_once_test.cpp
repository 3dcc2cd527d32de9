// A run reads its scan once: sinorecon's first pass of --centre fit, the
// plans of both passes and the run take their layers of the scan opened at
// the start, so output.log is opened once however many passes the run makes,
// and its counts line, or its failure, is said once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

void MakeScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", "64", "--rows", "6", "--shots", "60", "--i0-every",
                             "20", "--axis-offset", "1.25"});
    ASSERT_EQ(made.status, 0) << made.err;
}

// The times the run opened output.log, as the preloaded spy saw them.
int LogOpenings(const std::string& spy_log)
{
    const std::string suffix = "/output.log";
    int count = 0;
    std::ifstream in(spy_log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("fopen ", 0) == 0 && line.size() > suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            ++count;
        }
    }
    return count;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

struct OnceCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    bool bad_log;          // output.log has a line the run cannot read
    int status;
    size_t counts_lines;   // " nshot = ..." on standard error
};

void PrintTo(const OnceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScanOpenedOnce : public testing::TestWithParam<OnceCase> {};

TEST_P(ScanOpenedOnce, OutputLogIsOpenedOnceAndItsLinesSaidOnce)
{
#ifdef SINO_SANITIZED
    GTEST_SKIP() << "the spy cannot be preloaded before the sanitizers' runtime";
#else
    const OnceCase& c = GetParam();
    e2e::ScanDir dir;
    MakeScan(dir);
    if (c.bad_log) {
        dir.WriteText("output.log", "not a line of a log\n");
    }
    e2e::ScanDir logs;
    const std::string spy_log = logs.File("spy");
    setenv("LD_PRELOAD", SINO_SYNC_SPY, 1);
    setenv("SYNC_SPY_LOG", spy_log.c_str(), 1);
    const e2e::RunResult r = dir.Run(c.program, c.args);
    unsetenv("LD_PRELOAD");
    unsetenv("SYNC_SPY_LOG");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(LogOpenings(spy_log), 1) << r.err;
    EXPECT_EQ(Occurrences(r.err, " nshot = "), c.counts_lines) << r.err;
    if (c.bad_log) {
        EXPECT_EQ(Occurrences(r.err + r.out, "cannot read image number"), 1u) << r.err;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ScanOpenedOnce,
    testing::Values(
        OnceCase{"ReconCentreFit", "sinorecon", {"--jobs", "2"}, false, 0, 1},
        OnceCase{"ReconCentreFitQuiet", "sinorecon", {"--quiet"}, false, 0, 0},
        OnceCase{"ReconCentreFitCheck", "sinorecon", {"--check"}, false, 0, 1},
        OnceCase{"ReconCentreFitSplit", "sinorecon", {"--split", "1/2", "--layers", "0:5:2"},
                 false, 0, 1},
        OnceCase{"ReconCentreFitHdf5", "sinorecon", {"--format", "hdf5", "--bin", "2"}, false, 0,
                 1},
        OnceCase{"ReconRefined", "sinorecon", {"--centre", "refined"}, false, 0, 1},
        OnceCase{"ReconBadLog", "sinorecon", {}, true, 1, 0},
        OnceCase{"Batch", "sinobatch", {"--layers", "1:3"}, false, 0, 1},
        OnceCase{"BatchCheck", "sinobatch", {"--check"}, false, 0, 1}),
    [](const testing::TestParamInfo<OnceCase>& info) { return std::string(info.param.name); });

}  // namespace
