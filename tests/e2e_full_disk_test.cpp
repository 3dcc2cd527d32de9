// sinobatch on a disk that fills up while it writes (a small tmpfs of its
// own, mounted by the test as root): whatever the room left, a run either
// puts a layer's files (or an HDF5 run's file with its summaries) in place
// whole, or leaves the earlier ones byte for byte, and never leaves a
// temporary file or its lock behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 4;
constexpr size_t kPage = 4096;

void MakeScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult r = dir.Run(
        "makescan", {".", "--width", "40", "--rows", std::to_string(kRows), "--shots", "20",
                     "--i0-every", "10", "--axis-offset", "1.5", "--seed", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string Name(const char* pattern, int layer)
{
    return e2e::Format(pattern, layer);
}

// The files a run of `format` makes, by name: each layer's pair, or the
// HDF5 file, every summary and the centre table.
std::vector<std::string> OutputNames(const std::string& format)
{
    std::vector<std::string> names;
    if (format == "hdf5") {
        names = {"sinograms.h5", "centres.csv"};
    }
    for (int layer = 0; layer < kRows; ++layer) {
        if (format != "hdf5") {
            names.push_back(Name(format == "raw" ? "s%04d.sin" : "s%04d.tif", layer));
        }
        names.push_back(Name("s%04d.tmp", layer));
    }
    return names;
}

std::vector<std::string> FormatArgs(const std::string& format)
{
    if (format == "hdf5") {
        return {"--format", "hdf5", "--centres"};
    }
    return {"--format", format};
}

using Files = std::map<std::string, std::string>;

Files Read(const e2e::ScanDir& dir, const std::vector<std::string>& names)
{
    Files files;
    for (const std::string& name : names) {
        const auto bytes = dir.Read(name);
        files[name] = bytes ? std::string(bytes->begin(), bytes->end()) : "(missing)";
    }
    return files;
}

// Whether the HDF5 file in `dir` holds what the reference file holds, and
// is complete (the file's own bytes differ between runs: the library
// stamps them).
bool SameSinograms(const std::string& file, const std::string& reference)
{
    return h5probe::IntAttribute(file, "/process/sinobatch", "complete") == 1 &&
           h5probe::ReadFloats(file, "/exchange/data") ==
               h5probe::ReadFloats(reference, "/exchange/data");
}

// Many runs of every format, at --jobs 2, on a disk with 0, 1, 2, ... pages
// free: after each, every layer's pair (for hdf5: the file, the summaries
// and the table together) is either the earlier run's, byte for byte, or
// the new run's, whole; a run that did not succeed says the disk is full;
// nothing temporary is left.
TEST(FullDisk, EveryRunLeavesEarlierOrNewFilesWhole)
{
    for (const std::string format : {"raw", "tiff", "hdf5"}) {
        SCOPED_TRACE(format);
        const std::vector<std::string> names = OutputNames(format);
        // What the new run makes, on a roomy disk.
        e2e::ScanDir reference;
        MakeScan(reference);
        std::vector<std::string> args = FormatArgs(format);
        args.insert(args.end(), {"--jobs", "2", "--quiet"});
        ASSERT_EQ(reference.Run("sinobatch", args).status, 0);
        const Files made = Read(reference, names);

        e2e::ScanDir dir;
        e2e::SmallDisk disk(dir.path(), "1m");
        if (!disk.why_not().empty()) {
            GTEST_SKIP() << "no full-disk test: " << disk.why_not();
        }
        MakeScan(dir);
        // The earlier files: another edition's, so that no layer's file of
        // the earlier run equals the new one's.
        std::vector<std::string> earlier_args = FormatArgs(format);
        earlier_args.insert(earlier_args.end(), {"--edition", "large", "--quiet"});
        ASSERT_EQ(dir.Run("sinobatch", earlier_args).status, 0);
        const Files earlier = Read(dir, names);

        int successes = 0;
        for (size_t pages = 0; pages <= 24; ++pages) {
            SCOPED_TRACE(std::to_string(pages) + " pages free");
            dir.Remove("filler");
            for (const auto& [name, bytes] : earlier) {
                dir.WriteBytes(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
            }
            disk.LeaveFree(dir, pages * kPage);
            const e2e::RunResult r = dir.Run("sinobatch", args);
            ASSERT_FALSE(r.signalled) << r.err;
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
            if (r.status == 1) {
                EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
            }
            successes += r.status == 0 ? 1 : 0;
            EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
            for (const auto& entry : fs::directory_iterator(dir.path())) {
                EXPECT_NE(entry.path().extension(), ".part") << entry.path();
                EXPECT_NE(entry.path().extension(), ".earlier") << entry.path();
            }
            const Files now = Read(dir, names);
            if (format == "hdf5") {
                // The file, the summaries and the table: all earlier or all new.
                const bool old_file = now.at("sinograms.h5") == earlier.at("sinograms.h5");
                for (const std::string& name : names) {
                    if (name == "sinograms.h5") {
                        continue;
                    }
                    EXPECT_EQ(now.at(name), old_file ? earlier.at(name) : made.at(name)) << name;
                }
                if (!old_file) {
                    EXPECT_TRUE(SameSinograms(dir.File("sinograms.h5"),
                                              reference.File("sinograms.h5")));
                }
                EXPECT_EQ(old_file, r.status != 0);
                continue;
            }
            for (int layer = 0; layer < kRows; ++layer) {
                const std::string sino = names[static_cast<size_t>(2 * layer)];
                const std::string summary = names[static_cast<size_t>(2 * layer + 1)];
                const bool old_pair = now.at(sino) == earlier.at(sino);
                EXPECT_EQ(now.at(sino), old_pair ? earlier.at(sino) : made.at(sino)) << sino;
                EXPECT_EQ(now.at(summary), old_pair ? earlier.at(summary) : made.at(summary))
                    << summary;
                if (r.status == 0) {
                    EXPECT_FALSE(old_pair) << sino;
                }
            }
        }
        // The sweep reached a disk roomy enough for the whole run.
        EXPECT_GT(successes, 0);
    }
}

// An HDF5 file that cannot be made for want of room: said in plain words
// with the system's reason and what to do; nothing is left of it.
TEST(FullDisk, Hdf5FileThatCannotBeMadeLeavesNothing)
{
    e2e::ScanDir dir;
    e2e::SmallDisk disk(dir.path(), "1m");
    if (!disk.why_not().empty()) {
        GTEST_SKIP() << "no full-disk test: " << disk.why_not();
    }
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinobatch", {"--format", "hdf5", "--quiet", "--edition", "large"}).status, 0);
    // One page: the run's lock takes it.
    disk.LeaveFree(dir, kPage);
    const auto before = e2e::Contents(dir);
    const e2e::RunResult r = dir.Run("sinobatch", {"--format", "hdf5", "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sinobatch: cannot create .sinograms.h5.part: No space left on device; free "
                     "space on that disk and run again\n");
    EXPECT_EQ(e2e::Contents(dir), before);
}

}  // namespace
