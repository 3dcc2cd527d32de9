// sinoview against the ways a run could lose or misread data: a command's
// outputs replaced one without the other, a trial directory half replaced,
// a merged file whose parts are gone read as zeros, a file whose header
// claims more than it holds, a stop that leaves temporaries; and the
// warnings an estimate owes when the axis may lie outside what it saw.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"
#include "tests/held_log.h"

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using e2e::ScanDir;

// s0000.sin of a makescan scan 64 pixels wide, with its summary sino.tmp.
void MakeSinogram(const ScanDir& dir)
{
    ASSERT_EQ(dir.Run("makescan", {".", "--width", "64", "--rows", "1", "--shots", "90",
                                   "--i0-every", "30", "--axis-offset", "2.5"})
                  .status,
              0);
    ASSERT_EQ(dir.Run("sinoblock", {"0"}).status, 0);
}

std::map<std::string, std::string> Tree(const ScanDir& dir, const std::string& sub)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.File(sub))) {
        const std::string name = sub + "/" + entry.path().filename().string();
        const auto bytes = dir.Read(name);
        files[name] = bytes ? std::string(bytes->begin(), bytes->end()) : "(directory)";
    }
    return files;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// ---- a command's outputs together -------------------------------------------------

// --tiff cannot be written (past a file size limit, as on a full disk): the
// picture written just before it is not put in place either, and the earlier
// picture and TIFF stay.
TEST(ViewOutputs, FailedTiffKeepsTheEarlierPicture)
{
    ScanDir dir;
    MakeSinogram(dir);
    ASSERT_EQ(dir.Run("sinoview", {"slice", "s0000.sin", "-o", "x.png", "--tiff", "y.tif",
                                   "--size", "32"})
                  .status,
              0);
    const auto before = e2e::Contents(dir);
    e2e::ChildLimits limits;
    limits.file_size = 12000;  // a 64 x 64 picture fits, its 16 KiB of float32 do not
    const RunResult r = dir.Run(
        "sinoview", {"slice", "s0000.sin", "-o", "x.png", "--tiff", "y.tif", "--size", "64"}, limits);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(e2e::Contents(dir), before);
}

// A rerun of centres replaces the directory whole: the trials of the earlier
// range that the new one does not make are gone; a rerun that fails leaves
// the earlier directory byte for byte; a directory holding anything but
// trials is not replaced.
TEST(ViewOutputs, CentresReplaceTheirDirectoryWholeOrNotAtAll)
{
    ScanDir dir;
    MakeSinogram(dir);
    const std::vector<std::string> first = {"centres", "s0000.sin", "--from", "33", "--to", "35",
                                            "--size", "24", "-o", "trials"};
    ASSERT_EQ(dir.Run("sinoview", first).status, 0);
    EXPECT_EQ(Tree(dir, "trials").size(), 6u);
    const RunResult second = dir.Run("sinoview", {"centres", "s0000.sin", "--from", "34", "--to",
                                                  "35", "--size", "24", "-o", "trials/"});
    ASSERT_EQ(second.status, 0) << second.err;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Tree(dir, "trials")) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"trials/centre_0034.00.tif",
                                               "trials/centre_0034.50.tif",
                                               "trials/centre_0035.00.tif", "trials/centres.png"}));

    const auto kept = Tree(dir, "trials");
    e2e::ChildLimits limits;
    limits.file_size = 1000;  // less than a trial of 24 x 24 float32
    const RunResult failed = dir.Run("sinoview", first, limits);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_EQ(Tree(dir, "trials"), kept);
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});

    dir.WriteText("trials/notes.txt", "mine");
    const RunResult refused = dir.Run("sinoview", first);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "sinoview: -o trials holds notes.txt, which is no trial of sinoview "
                           "centres; the trials replace that directory whole: choose another, "
                           "or empty it\n");
    EXPECT_EQ(dir.ReadText("trials/notes.txt"), "mine");
    // Nor the directory of the sinogram itself.
    const RunResult here = dir.Run("sinoview", {"centres", "s0000.sin", "-o", "."});
    EXPECT_EQ(here.status, 2);
}

TEST(ViewOutputs, ReplacedPicturesKeepTheirPermissions)
{
    ScanDir dir;
    MakeSinogram(dir);
    ASSERT_EQ(dir.Run("sinoview", {"sinogram", "s0000.sin", "-o", "x.png"}).status, 0);
    ASSERT_EQ(::chmod(dir.File("x.png").c_str(), 0640), 0);
    ASSERT_EQ(dir.Run("sinoview", {"sinogram", "s0000.sin", "-o", "x.png"}).status, 0);
    EXPECT_EQ(ModeOf(dir.File("x.png")), 0640u);
}

// --sync: each output's data reaches the disk before its rename, the
// directory after; without it nothing is flushed.
TEST(ViewOutputs, SyncFlushesBeforeTheRenames)
{
#ifdef SINO_SANITIZED
    GTEST_SKIP() << "the spy cannot be preloaded before the sanitizers' runtime";
#else
    ScanDir dir;
    MakeSinogram(dir);
    ScanDir logs;
    for (const bool sync : {true, false}) {
        std::vector<std::string> args = {"slice", "s0000.sin", "-o", "x.png", "--tiff", "y.tif",
                                         "--size", "16"};
        if (sync) {
            args.push_back("--sync");
        }
        const std::string log = logs.File(sync ? "with" : "without");
        setenv("LD_PRELOAD", SINO_SYNC_SPY, 1);
        setenv("SYNC_SPY_LOG", log.c_str(), 1);
        const RunResult r = dir.Run("sinoview", args);
        unsetenv("LD_PRELOAD");
        unsetenv("SYNC_SPY_LOG");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        const auto at = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) - lines.begin();
        };
        const long end = static_cast<long>(lines.size());
        for (const char* name : {"x.png", "y.tif"}) {
            const std::string part = dir.File(std::string(".") + name + ".part");
            const long renamed = at("rename " + part + " " + dir.File(name));
            ASSERT_LT(renamed, end) << name;
            EXPECT_EQ(at("fsync " + part) < renamed, sync) << name;
        }
        const long directory = at("fsync " + dir.path());
        EXPECT_EQ(directory < end, sync);
        if (sync) {
            EXPECT_GT(directory, at("rename " + dir.File(".y.tif.part") + " " + dir.File("y.tif")));
        }
    }
#endif
}

// Stopped while its trials are computed: the temporaries and the lock go,
// the earlier trials stay whole, and the process ends by the signal.
TEST(ViewOutputs, StopRemovesWhatTheRunWasWriting)
{
    ScanDir dir;
    MakeSinogram(dir);
    const std::vector<std::string> args = {"centres", "s0000.sin", "--from", "20", "--to", "44",
                                           "--step", "0.1", "--size", "64", "-o", "trials",
                                           "--jobs", "1"};
    ASSERT_EQ(dir.Run("sinoview", {"centres", "s0000.sin", "--from", "33", "--to", "34",
                                   "--size", "24", "-o", "trials"})
                  .status,
              0);
    const auto kept = Tree(dir, "trials");
    for (const int stop : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(stop));
        const pid_t pid = e2e::Start(dir.path(), "sinoview", args);
        ASSERT_GT(pid, 0);
        // Waits for a state (a trial in the temporary directory), not a time.
        EXPECT_TRUE(e2e::WaitUntil(pid, [&] {
            std::error_code ec;
            return fs::exists(dir.File(".trials.part/centre_0020.00.tif"), ec);
        })) << "the run never wrote a trial";
        kill(pid, stop);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << status;
        EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
        EXPECT_EQ(Tree(dir, "trials"), kept);
    }
}

// ---- what is read -----------------------------------------------------------------

// A merged file whose part is gone: refused, naming the part and its layers,
// by sinoview; any other reader sees the part's layers as NaN, not zeros.
TEST(ViewInputs, MergedFileWithAMissingPartIsRefused)
{
    ScanDir dir;
    ASSERT_EQ(dir.Run("makescan", {".", "--width", "32", "--rows", "6", "--shots", "40"}).status, 0);
    for (const char* task : {"0/2", "1/2"}) {
        ASSERT_EQ(dir.Run("sinobatch", {"--format", "hdf5", "--quiet", "--split", task}).status, 0);
    }
    ASSERT_EQ(dir.Run("sinobatch", {"merge"}).status, 0);
    const RunResult whole = dir.Run("sinoview", {"sinogram", "sinograms.h5", "--layer", "1"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    // A part is an input of the view too.
    const RunResult over = dir.Run("sinoview", {"sinogram", "sinograms.h5", "--layer", "1", "-o",
                                                "sinograms.1-of-2.h5"});
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err, "sinoview: -o sinograms.1-of-2.h5 is part sinograms.1-of-2.h5 of "
                        "sinograms.h5 (layers 3:5), which this run reads: no output may replace a "
                        "file the run reads; choose another name\n");

    fs::rename(dir.File("sinograms.1-of-2.h5"), dir.File("moved.h5"));
    const RunResult r = dir.Run("sinoview", {"slice", "sinograms.h5", "--layer", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sinoview: sinograms.h5: its layers 3:5 lie in sinograms.1-of-2.h5, which "
                     "is missing; put the part files beside the merged file (sinobatch merge "
                     "names them there)\n");
    EXPECT_FALSE(dir.Exists("sinograms_slice.png"));
    const auto values = h5probe::ReadFloats(dir.File("sinograms.h5"), "/exchange/data");
    ASSERT_TRUE(values.has_value());
    const size_t layer = 40 * 32;
    ASSERT_EQ(values->size(), 6 * layer);
    for (size_t i = 0; i < values->size(); ++i) {
        ASSERT_EQ(std::isnan((*values)[i]), i >= 3 * layer) << "value " << i;
    }
}

// A float32 TIFF written with libtiff as another program might.
struct TiffShape {
    uint32_t width;
    uint32_t height;
    uint32_t tile;   // 0: strips
    int pages;
    size_t data_bytes;  // bytes of the one strip or tile written
};

void WriteTiff(const std::string& path, const TiffShape& s)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (int page = 0; page < s.pages; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        const std::vector<uint8_t> data(s.data_bytes, 0);
        if (s.tile > 0) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
            TIFFWriteRawTile(t, 0, const_cast<uint8_t*>(data.data()), static_cast<tmsize_t>(data.size()));
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.height);
            TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(data.data()), static_cast<tmsize_t>(data.size()));
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// A file cut short (its rename reached the disk, its data did not) is
// named as such, not read as what it seems to hold.
TEST(ViewInputs, FilesCutShortAreNamed)
{
    ScanDir dir;
    ASSERT_EQ(dir.Run("makescan", {".", "--width", "32", "--rows", "2", "--shots", "40"}).status, 0);
    ASSERT_EQ(dir.Run("sinobatch", {"--format", "hdf5", "--quiet"}).status, 0);
    ASSERT_EQ(dir.Run("sinobatch", {"--format", "tiff", "--quiet"}).status, 0);
    for (const char* name : {"sinograms.h5", "s0001.tif"}) {
        std::vector<uint8_t> bytes = *dir.Read(name);
        bytes.resize(bytes.size() * 2 / 3);
        dir.WriteBytes(name, bytes);
    }
    const RunResult h5 = dir.Run("sinoview", {"sinogram", "sinograms.h5", "--layer", "1"});
    EXPECT_EQ(h5.status, 1);
    EXPECT_EQ(h5.err, "sinoview: sinograms.h5 is cut short: it holds fewer bytes than its header "
                      "says (a write that never reached the disk); make it again\n");
    const RunResult tif = dir.Run("sinoview", {"sinogram", "s0001.tif"});
    EXPECT_EQ(tif.status, 1);
    EXPECT_EQ(tif.err, "sinoview: s0001.tif is cut short: its header points past the file's end; "
                       "make it again\n");
}

// Headers that claim more than their files hold are refused before anything
// of that size is allocated (the address space is capped below the claim);
// a file of several images is refused rather than read in part.
TEST(ViewInputs, TiffsThatClaimMoreThanTheyHoldAreRefused)
{
#ifdef SINO_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit a capped address space";
#else
    struct Case {
        const char* name;
        TiffShape shape;
        const char* said;
    };
    const Case cases[] = {
        {"huge.tif", {23170, 23170, 0, 1, 4},
         "sinoview: huge.tif is cut short or damaged: its strip 0 lies past the file's end (150 "
         "bytes); make it again\n"},
        {"tiles.tif", {16, 16, 65536, 1, 4},
         "sinoview: tiles.tif claims 1024 bytes of image in 4 bytes of data: its header is "
         "damaged or the file is cut short\n"},
        {"pages.tif", {4, 3, 0, 2, 48},
         "sinoview: pages.tif holds 2 images; a sinogram file holds one (save the one to read as "
         "a file of its own)\n"},
    };
    ScanDir dir;
    e2e::ChildLimits limits;
    limits.address_space = 512ul << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTiff(dir.File(c.name), c.shape);
        const RunResult r = dir.Run("sinoview", {"sinogram", c.name, "-o", "x.png"}, limits);
        EXPECT_FALSE(r.signalled) << r.status;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.said);
    }
    EXPECT_FALSE(dir.Exists("x.png"));
#endif
}

// A sinogram whose picture needs more memory than the process may have:
// status 1 with what could not be had, not an abort.
TEST(ViewInputs, MemoryRefusedSaysHowMuch)
{
#ifdef SINO_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit a capped address space";
#else
    ScanDir dir;
    // 65536 x 512 zeros, a sparse file: 256 MiB read, and as much again for
    // the percentiles' copy, which the cap leaves no room for.
    {
        std::ofstream file(dir.File("s0001.sin"), std::ios::binary);
    }
    fs::resize_file(dir.File("s0001.sin"), 65536ull * 512 * 8);
    dir.WriteText("s0001.tmp", "65536\n512\n0001\n32768.0\n");
    e2e::ChildLimits limits;
    limits.address_space = 430ul << 20;
    const RunResult r = dir.Run("sinoview", {"sinogram", "s0001.sin", "-o", "x.png"}, limits);
    EXPECT_FALSE(r.signalled) << r.status;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sinoview: not enough memory for a copy of the values to find their "
                     "percentiles (256.0 MiB); free memory, or read a smaller file or give a "
                     "smaller --size\n");
    EXPECT_FALSE(dir.Exists("x.png"));
#endif
}

// ---- the centre estimate's warnings ------------------------------------------------

// Two small dense particles 60 px apart about an axis at 100: mirrored about
// 130 one of them matches, a dip of its own. A range from 110 finds that dip
// with fair confidence; the metric still falls at 110, towards the axis.
TEST(ViewCentre, WarnsWhenTheMetricStillFallsAtTheRangeEnd)
{
    const int width = 200;
    const int shots = 180;
    std::vector<double> rows;
    uint32_t noise = 12345;
    for (int k = 0; k < shots; ++k) {
        const double angle = k * M_PI / shots;
        for (int i = 0; i < width; ++i) {
            double v = 0.0;
            for (const double phase : {0.0, M_PI}) {
                const double at = 100.0 + 30.0 * std::cos(angle + phase);
                v += std::exp(-0.5 * (i - at) * (i - at) / (1.5 * 1.5));
            }
            noise = noise * 1664525u + 1013904223u;
            rows.push_back(v + 0.002 * (static_cast<double>(noise >> 8) / (1u << 24) - 0.5));
        }
    }
    ScanDir dir;
    dir.WriteBytes("s0008.sin", e2e::DoubleBytes(rows));
    dir.WriteText("s0008.tmp", "200\n180\n0008\n100.0\n");
    const RunResult whole = dir.Run("sinoview", {"centre", "s0008.sin"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out.rfind("centre 100.00\n", 0), 0u) << whole.out;
    EXPECT_EQ(whole.out.find("warning"), std::string::npos) << whole.out;

    const RunResult r = dir.Run("sinoview", {"centre", "s0008.sin", "--from", "110", "--to", "170"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("centre 130.0", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("low confidence"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("edge of the range"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nwarning: the metric still falls at the low end of the range (110.00 "
                         "px): the axis may lie beyond it, and the centre found be another dip's; "
                         "widen --from\n"),
              std::string::npos)
        << r.out;
}

// An axis beyond the widest range the mirror allows: the object touches the
// row's end, the estimate lands far off with fair confidence, and says the
// object reaches past the row.
TEST(ViewCentre, WarnsWhenTheObjectLeavesTheRow)
{
    ScanDir dir;
    ASSERT_EQ(dir.Run("makescan", {".", "--width", "200", "--rows", "1", "--shots", "180",
                                   "--axis-offset", "90"})
                  .status,
              0);
    ASSERT_EQ(dir.Run("sinoblock", {"0"}).status, 0);
    const RunResult r = dir.Run("sinoview", {"centre", "s0000.sin"});
    ASSERT_EQ(r.status, 0) << r.err;
    double centre = 0.0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "centre %lf", &centre), 1);
    EXPECT_GT(std::fabs(centre - 189.5), 20.0) << r.out;
    EXPECT_EQ(r.out.find("low confidence"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nwarning: the object reaches "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" px from the centre found, past the row of 200 pixels: some projections "
                         "are cut, and the estimate may be off\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
