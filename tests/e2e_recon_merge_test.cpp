// sinorecon merge on the tasks of split runs: the merged volume finds its
// own parts from whatever directory it is read in; parts or tables of
// different runs are refused by name; a split with more tasks than layers,
// whose last shares are empty, merges into what one run makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 4;

void MakeScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", "64", "--rows", std::to_string(kRows), "--shots",
                             "60", "--axis-offset", "0.5"});
    ASSERT_EQ(made.status, 0) << made.err;
}

// A run's options but the split: the centre is given (32.5 unless `extra`
// gives another), so no first pass.
std::vector<std::string> RunArgs(const std::string& format, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--quiet", "--format", format};
    if (std::find(extra.begin(), extra.end(), "--centre") == extra.end()) {
        args.insert(args.end(), {"--centre", "32.5"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

void RunTask(const e2e::ScanDir& dir, int index, int count, std::vector<std::string> args)
{
    args.push_back("--split");
    args.push_back(e2e::Format("%d/%d", index, count));
    const e2e::RunResult r = dir.Run("sinorecon", args);
    ASSERT_EQ(r.status, 0) << index << "/" << count << ": " << r.err;
}

// Reads `file` with this process's current directory `where`, as a reader
// started there would.
std::optional<std::vector<float>> ReadFrom(const std::string& where, const std::string& file)
{
    const fs::path before = fs::current_path();
    fs::current_path(where);
    std::optional<std::vector<float>> values = h5probe::ReadFloats(file, "/exchange/data");
    fs::current_path(before);
    return values;
}

// The merged volume names its parts so that it reads them, not the files of
// the same names in the reader's directory: written elsewhere by --output,
// beside its parts, or moved with them into another folder.
TEST(ReconMerge, MergedVolumeReadsItsOwnPartsFromAnyDirectory)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinorecon", RunArgs("hdf5")).status, 0);
    const std::string plain = dir.File("volume.h5");
    const std::optional<std::vector<float>> whole = h5probe::ReadFloats(plain, "/exchange/data");
    ASSERT_TRUE(whole.has_value());
    // A decoy: parts of the same names and shape, of another centre.
    e2e::ScanDir decoy;
    MakeScan(decoy);
    for (int task = 0; task < 2; ++task) {
        RunTask(decoy, task, 2, RunArgs("hdf5", {"--centre", "20"}));
        RunTask(dir, task, 2, RunArgs("hdf5"));
    }
    ASSERT_NE(ReadFrom(decoy.path(), "volume.0-of-2.h5"), std::nullopt);
    fs::create_directory(dir.File("out"));
    fs::create_directory(dir.File("moved"));
    const struct {
        std::string output;  // --output of the merge
        std::string read;    // the file read, after the move if any
        bool move;           // the merged file and its parts moved to moved/
    } cases[] = {
        {"out/elsewhere.h5", "out/elsewhere.h5", false},
        {dir.File("out/absolute.h5"), "out/absolute.h5", false},
        {"beside.h5", "beside.h5", false},
        {"together.h5", "moved/together.h5", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const e2e::RunResult r = dir.Run("sinorecon", {"merge", "--output", c.output});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        if (c.move) {
            for (const char* name : {"together.h5", "volume.0-of-2.h5", "volume.1-of-2.h5"}) {
                fs::rename(dir.File(name), dir.File(std::string("moved/") + name));
            }
        }
        const std::string merged = dir.File(c.read);
        EXPECT_EQ(ReadFrom(decoy.path(), merged), whole);
        EXPECT_EQ(ReadFrom(dir.File("out"), merged), whole);
        // The volume's own record: the run's, without the split's.
        for (const char* name : {"method", "filter", "centre_mode", "rings", "version", "pixels",
                                 "values"}) {
            EXPECT_EQ(h5probe::StringAttribute(merged, "/process/sinorecon", name),
                      h5probe::StringAttribute(plain, "/process/sinorecon", name))
                << name;
        }
        EXPECT_EQ(h5probe::IntAttribute(merged, "/process/sinorecon", "size"), 64);
        EXPECT_EQ(h5probe::ReadInts(merged, "/process/sinorecon/layer"),
                  h5probe::ReadInts(plain, "/process/sinorecon/layer"));
        EXPECT_EQ(h5probe::ReadDoubles(merged, "/process/sinorecon/centre"),
                  h5probe::ReadDoubles(plain, "/process/sinorecon/centre"));
        for (const char* name : {"split_index", "split_count", "range_first", "range_last",
                                 "range_step"}) {
            EXPECT_FALSE(h5probe::HasAttribute(merged, "/process/sinorecon", name)) << name;
        }
        if (c.move) {
            for (const char* name : {"volume.0-of-2.h5", "volume.1-of-2.h5"}) {
                fs::rename(dir.File(std::string("moved/") + name), dir.File(name));
            }
        }
    }
}

// Task 0 of every case runs the base options over layers 0:3; task 1 runs
// with `other`: the merge refuses, naming the part or table and what
// differs, and writes nothing.
TEST(ReconMerge, RefusesPartsOfAnotherRun)
{
    const struct {
        const char* format;
        std::vector<std::string> other;
        const char* err;
    } cases[] = {
        {"hdf5", {"--layers", "0:2"},
         "layers 2:3 missing: volume.1-of-2.h5 (from another run: layers 0:2, not 0:3 as in "
         "volume.0-of-2.h5)"},
        {"hdf5", {"--layers", "0:1"},  // its share, layer 1, overlaps task 0's
         "layers 2:3 missing: volume.1-of-2.h5 (from another run: layers 0:1, not 0:3 as in "
         "volume.0-of-2.h5)"},
        {"hdf5", {"--method", "direct"},
         "layers 2:3 missing: volume.1-of-2.h5 (from another run: method direct, not fast as in "
         "volume.0-of-2.h5)"},
        {"hdf5", {"--filter", "hann"},
         "layers 2:3 missing: volume.1-of-2.h5 (from another run: filter hann, not ramp as in "
         "volume.0-of-2.h5)"},
        {"hdf5", {"--centre", "30"},
         "layers 2:3 missing: volume.1-of-2.h5 (from another run: centre from --centre 30, not "
         "--centre 32.5 as in volume.0-of-2.h5)"},
        {"hdf5", {"--rings"}, nullptr},  // the rings' description, checked below
        {"tiff", {"--layers", "0:2"},
         "layers 2:3 missing: rec/centres.1-of-2.csv (from another run: layers 0:2, not 0:3)"},
        {"tiff", {"--layers", "0:1"},
         "layers 2:3 missing: rec/centres.1-of-2.csv (from another run: layers 0:1, not 0:3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.other.front());
        e2e::ScanDir dir;
        MakeScan(dir);
        RunTask(dir, 0, 2, RunArgs(c.format, {"--layers", "0:3"}));
        std::vector<std::string> other = c.other;
        if (other.front() != "--layers") {
            other.insert(other.end(), {"--layers", "0:3"});
        }
        RunTask(dir, 1, 2, RunArgs(c.format, other));
        const e2e::RunResult r = dir.Run("sinorecon", {"merge"});
        EXPECT_EQ(r.status, 1);
        const std::string what = std::string(c.format) == "hdf5" ? "parts in ." : "centre tables in rec";
        if (c.err != nullptr) {
            EXPECT_EQ(r.err, "sinorecon merge: cannot merge the 2 " + what + ": " + c.err + "\n");
        } else {
            EXPECT_NE(r.err.find("volume.1-of-2.h5 (from another run: stripe removal "),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(", not none as in volume.0-of-2.h5)\n"), std::string::npos)
                << r.err;
        }
        EXPECT_FALSE(dir.Exists("volume.h5"));
        EXPECT_FALSE(dir.Exists("rec/centres.csv"));
        EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
    }
}

// More tasks than layers: the last shares are empty, their tasks make
// nothing, and the merge joins the others into what one run makes; a share
// that holds layers is still required.
TEST(ReconMerge, MoreTasksThanLayersMergeIntoOneRunsFiles)
{
    for (const char* format : {"hdf5", "tiff"}) {
        SCOPED_TRACE(format);
        e2e::ScanDir dir;
        MakeScan(dir);
        ASSERT_EQ(dir.Run("sinorecon", RunArgs(format)).status, 0);
        const bool hdf5 = std::string(format) == "hdf5";
        const std::string one = hdf5 ? "volume.h5" : "rec/centres.csv";
        const std::optional<std::vector<uint8_t>> table = dir.Read("rec/centres.csv");
        const std::optional<std::vector<float>> volume =
            hdf5 ? h5probe::ReadFloats(dir.File(one), "/exchange/data") : std::nullopt;
        dir.Remove(one);
        for (int task = 0; task < 6; ++task) {
            RunTask(dir, task, 6, RunArgs(format));
        }
        const std::string first_part = hdf5 ? "volume.0-of-6.h5" : "rec/centres.0-of-6.csv";
        const std::string kept = dir.File("kept");
        fs::rename(dir.File(first_part), kept);
        const e2e::RunResult refused = dir.Run("sinorecon", {"merge"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err,
                  hdf5 ? "sinorecon merge: cannot merge the 6 parts in .: layers 0:0 missing: "
                         "volume.0-of-6.h5 (no such file)\n"
                       : "sinorecon merge: cannot merge the 6 centre tables in rec: layers 0:0 "
                         "missing: rec/centres.0-of-6.csv (no such file)\n");
        EXPECT_FALSE(dir.Exists(one));
        fs::rename(kept, dir.File(first_part));
        const e2e::RunResult r = dir.Run("sinorecon", {"merge"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        if (hdf5) {
            EXPECT_EQ(h5probe::ReadFloats(dir.File(one), "/exchange/data"), volume);
        } else {
            EXPECT_EQ(dir.Read(one), table);
        }
        EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
    }
}

}  // namespace
