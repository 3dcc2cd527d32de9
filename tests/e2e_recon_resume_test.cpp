// sinorecon --resume: what only sinorecon does. The scenarios both
// sinobatch and sinorecon run (a stopped run resumed, outputs damaged or
// made otherwise, HDF5 parts killed and resumed, --format hdf5 without
// --split) are one table in e2e_resume_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"
#include "tests/held_log.h"
#include "tests/volume_part_view.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 6;

// Every second shot has a black pixel in every row: each layer logs a
// warning per such shot.
void MakeScan(const e2e::ScanDir& dir, int width, int shots)
{
    const e2e::RunResult r =
        dir.Run("makescan", {".", "--width", std::to_string(width), "--rows",
                             std::to_string(kRows), "--shots", std::to_string(shots),
                             "--i0-every", "20", "--seed", "13", "--axis-offset", "1.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    e2e::BlackenEverySecondShot(dir, kRows, width);
}

// Every file under the directory with its bytes.
std::map<std::string, std::string> Files(const e2e::ScanDir& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_directory()) {
            const std::string name = fs::relative(entry.path(), dir.path()).string();
            files[name] = dir.ReadText(name).value_or("(unreadable)");
        }
    }
    return files;
}

// A complete part of another --filter is no part of this run: --resume
// makes it again, as a clean run's, without a word of keeping it.
TEST(ReconResumeHdf5, PartOfAnotherFilterIsMadeAgain)
{
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, 64, 200);
    }
    auto task = [](const char* share, std::vector<std::string> more) {
        std::vector<std::string> a = {"--format", "hdf5", "--size", "32", "--split", share};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    ASSERT_EQ(clean.Run("sinorecon", task("1/2", {"--quiet"})).status, 0);
    ASSERT_EQ(dir.Run("sinorecon", task("1/2", {"--quiet", "--filter", "hann"})).status, 0);
    ASSERT_FALSE(VolumePartOf(dir.File("volume.1-of-2.h5")) ==
                 VolumePartOf(clean.File("volume.1-of-2.h5")));
    const e2e::RunResult other = dir.Run("sinorecon", task("1/2", {"--resume"}));
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.err.find("--resume: "), std::string::npos) << other.err;
    EXPECT_TRUE(VolumePartOf(dir.File("volume.1-of-2.h5")) ==
                VolumePartOf(clean.File("volume.1-of-2.h5")));
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
}

// Parts written with --compress: each part holds a plain run's values
// through shuffle and deflate; --resume keeps a complete compressed part
// when asked for one, and makes it again when asked for a plain one (the
// file is not what the command asks for); merge joins compressed parts.
TEST(ReconResumeHdf5, CompressedPartsAreKeptOnlyForCompressionAndMerge)
{
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, 64, 200);
    }
    auto task = [](const char* share, std::vector<std::string> more) {
        std::vector<std::string> a = {"--format", "hdf5", "--size", "32", "--split", share};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    for (const char* share : {"0/2", "1/2"}) {
        ASSERT_EQ(clean.Run("sinorecon", task(share, {"--quiet"})).status, 0);
        const e2e::RunResult r = dir.Run("sinorecon", task(share, {"--quiet", "--compress"}));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::vector<H5Z_filter_t> deflated = {H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE};
    for (const char* part : {"volume.0-of-2.h5", "volume.1-of-2.h5"}) {
        EXPECT_EQ(h5probe::Describe(dir.File(part), "/exchange/data").filters, deflated) << part;
        EXPECT_TRUE(VolumePartOf(dir.File(part)) == VolumePartOf(clean.File(part))) << part;
    }

    const auto bytes0 = dir.Read("volume.0-of-2.h5");
    const e2e::RunResult kept =
        dir.Run("sinorecon", task("0/2", {"--compress", "--resume", "--log", "resume.log"}));
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.err.find("--resume: volume.0-of-2.h5 is complete (layers 0:2); kept\n"),
              std::string::npos)
        << kept.err;
    EXPECT_EQ(dir.Read("volume.0-of-2.h5"), bytes0);

    const e2e::RunResult merged = dir.Run("sinorecon", {"merge"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    ASSERT_EQ(clean.Run("sinorecon", {"merge"}).status, 0);
    const auto values = h5probe::ReadFloats(dir.File("volume.h5"), "/exchange/data");
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values, h5probe::ReadFloats(clean.File("volume.h5"), "/exchange/data"));
    EXPECT_EQ(values->size(), 6u * 32 * 32);

    // Asked for a plain part, the compressed one is made again, plain.
    const e2e::RunResult plain =
        dir.Run("sinorecon", task("1/2", {"--resume", "--log", "resume.log"}));
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("--resume: "), std::string::npos) << plain.err;
    EXPECT_EQ(h5probe::Describe(dir.File("volume.1-of-2.h5"), "/exchange/data").filters,
              std::vector<H5Z_filter_t>{});
    EXPECT_TRUE(VolumePartOf(dir.File("volume.1-of-2.h5")) ==
                VolumePartOf(clean.File("volume.1-of-2.h5")));
}

// Sinogram files are no scan to resume: refused before anything is read
// or written.
TEST(ReconResumeRefusals, SinogramFiles)
{
    e2e::ScanDir dir;
    MakeScan(dir, 64, 20);
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet", "--layers", "2"}).status, 0);
    const auto before = Files(dir);
    const e2e::RunResult files = dir.Run("sinorecon", {"--resume", "s0002.sin"});
    EXPECT_EQ(files.status, 2);
    EXPECT_EQ(files.out, "");
    EXPECT_EQ(files.err, "sinorecon: --resume applies to a run from the scan, not to sinogram "
                         "files\nRun with --help for more information.\n");
    EXPECT_EQ(Files(dir), before);
    EXPECT_FALSE(dir.Exists("rec"));
}

}  // namespace
