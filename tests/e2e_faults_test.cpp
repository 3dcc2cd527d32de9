// Runs that fail part way, end to end: every failure a run can meet before
// sino.tmp is written leaves the files already on disk as they were; a
// sinogram too large for the stream buffer fails its write at once; a
// sinogram that cannot be allocated stops the run before any file is made;
// and a program started without standard output or error writes its files
// as it would with them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/nine_image_scan.h"

namespace
{

using e2e::Prog;
using e2e::kAllPrograms;
using e2e::kStreamBit;
using e2e::kBlockBit;
using e2e::kLargeBit;
using e2e::NameOf;
using e2e::BitOf;
using e2e::Format;
using e2e::Counts;
using e2e::LayerArgs;
using e2e::LayerLine;
using e2e::LogFailure;
using scanwriter::HipicImage;
using scanwriter::LogLine;
using nine_images::Row;

enum Mask { kNamed = kBlockBit | kLargeBit, kAll = kStreamBit | kBlockBit | kLargeBit };

// ---- the scan ----------------------------------------------------------------

// The nine-image scan (tests/nine_image_scan.h). No shot pixel is as dark
// as the dark image.
using nine_images::kCounts;
using nine_images::kLayer;
using nine_images::kLog;
using nine_images::kRows;
using nine_images::kWidth;
using nine_images::ImageName;

Row LayerRow(int number)
{
    Row row(kWidth);
    for (int i = 0; i < kWidth; ++i) {
        const int dark = 100 + std::min(i, kWidth - 1 - i);
        const int above[] = {
            0,           1000 + 3 * i, 400 + 20 * i, 300 + 7 * i, 1100 - 3 * i, 500 + (13 * i) % 40,
            250 + 5 * i, 1050 + i,     990 + i,      380 + i};
        row[i] = static_cast<uint16_t>(dark + above[number]);
    }
    return row;
}

const nine_images::Scan kScan{"fault scan", LayerRow};

HipicImage ImageOf(int number, const Row& row)
{
    return kScan.Image(number, row);
}

void WriteScan(const e2e::ScanDir& dir)
{
    kScan.Write(dir);
}

// ---- what a directory holds --------------------------------------------------

// Every entry: a regular file's bytes, a symbolic link's target (never read
// through: it may be /dev/full), or a mark for a directory.
std::map<std::string, std::string> Snapshot(const e2e::ScanDir& dir)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        const auto status = entry.symlink_status();
        if (std::filesystem::is_symlink(status)) {
            entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
        } else if (std::filesystem::is_directory(status)) {
            entries[name] = "directory";
        } else {
            const auto bytes = dir.Read(name);
            entries[name] = bytes ? std::string(bytes->begin(), bytes->end()) : "(unreadable)";
        }
    }
    return entries;
}

// The names whose entries differ between two snapshots.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after)
{
    std::vector<std::string> names;
    for (const auto& [name, content] : before) {
        auto it = after.find(name);
        if (it == after.end() || it->second != content) {
            names.push_back(name);
        }
    }
    for (const auto& [name, content] : after) {
        if (!before.count(name)) {
            names.push_back(name);
        }
    }
    return names;
}

// ---- every failure before sino.tmp -------------------------------------------

// What a failed run prints. stream_rows >= 0: sinostream had opened its
// sinogram file, which then holds that many rows of the walk.
struct Outcome {
    std::string out;
    std::string err;
    int status;
    int stream_rows = -1;
};

// The image as the reader's messages name it: file name, or sinoblock's slot.
std::string Ident(Prog p, int number)
{
    return p == Prog::kBlock ? std::to_string(number - 1) : ImageName(number);
}

// A read failure inside the walk: the reader's messages on standard error,
// the walk's line on standard output, status 255 (exit(-1)).
// advice: the plain-words lines after the reader's, if any.
Outcome WalkFailure(Prog p, const std::string& reader_err, int per_call_code, int table_code,
                    const char* which, int rows_before, const std::string& advice = "")
{
    const int code = p == Prog::kBlock ? table_code : per_call_code;
    return {LayerLine(p, kLayer) + Format("something wrong -- return value is %d%s", code, which),
            kCounts + reader_err + advice, 255, p == Prog::kStream ? rows_before : -1};
}

std::string Fill(std::string text, const std::string& with)
{
    for (size_t at = text.find('@'); at != std::string::npos;
         at = text.find('@', at + with.size())) {
        text.replace(at, 1, with);
    }
    return text;
}

// An empty file, made without handing the C library a null buffer.
void WriteEmptyFile(const e2e::ScanDir& dir, const std::string& name)
{
    std::ofstream file(dir.File(name), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(file.good()) << name;
}

std::vector<uint8_t> Cut(const HipicImage& image, size_t keep)
{
    std::vector<uint8_t> bytes = scanwriter::EncodeHipic(image);
    bytes.resize(keep);
    return bytes;
}

std::string Repeat(const std::string& line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += line;
    }
    return text;
}

struct Failure {
    const char* label;
    int mask;
    void (*damage)(const e2e::ScanDir& dir, Prog p);
    std::vector<std::string> (*args)(Prog p);  // null: layer 1
    Outcome (*expect)(Prog p);
};

void NoDamage(const e2e::ScanDir&, Prog) {}

const Failure kFailures[] = {
    {"wrong argument count", kAll, NoDamage, [](Prog) { return std::vector<std::string>{}; },
     [](Prog p) -> Outcome {
         if (p == Prog::kStream) {
             return {"", "parameter was wrong!!!\nusage : sinostream layer blackarea\n", 1};
         }
         return {"",
                 Format("parameter was wrong!!!\nusage : %s layer (head) (dark)\n"
                        "default head=q, dark=dark.img\n",
                        NameOf(p)),
                 1};
     }},
    {"negative layer", kAll, NoDamage, [](Prog p) { return LayerArgs(p, "-1"); },
     [](Prog) -> Outcome {
         return {"", "layer -1 is negative: detector rows are counted from 0\n", 1};
     }},
    {"head too long", kNamed, NoDamage,
     [](Prog) {
         return std::vector<std::string>{"1", std::string(256, 'h')};
     },
     [](Prog) -> Outcome {
         return {"",
                 "head '" + std::string(256, 'h') + "' is too long: 256 characters, at most 255\n",
                 1};
     }},
    {"no output.log", kAll, [](const e2e::ScanDir& dir, Prog) { dir.Remove("output.log"); },
     nullptr,
     [](Prog p) -> Outcome {
         return {LayerLine(p, kLayer) + "cannot open output.log \n",
                 LogFailure(p, -10) + e2e::LogMissingAdvice(), 1};
     }},
    {"output.log is a directory", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.Remove("output.log");
         std::filesystem::create_directory(dir.File("output.log"));
     },
     nullptr,
     [](Prog p) -> Outcome {
         return {LayerLine(p, kLayer) + "cannot open output.log \n",
                 LogFailure(p, -10) +
                     "output.log is a directory, not the scan log; run the program in the scan "
                     "directory\n",
                 1};
     }},
    {"total past the projection limit", kAll,
     [](const e2e::ScanDir& dir, Prog p) {
         dir.WriteText("output.log", p == Prog::kLarge ? "30009 1.0 0.5 0\n" : "8999 1.0 0.5 0\n");
     },
     nullptr,
     [](Prog p) -> Outcome {
         const bool large = p == Prog::kLarge;
         return {LayerLine(p, kLayer),
                 Counts(0, 1, large ? 30011 : 9001) + "Too many projections!" + LogFailure(p, 1) +
                     Format("output.log: a series of %d images is more than %s takes (%d)\n",
                            large ? 30011 : 9001, NameOf(p), large ? 30010 : 9000) +
                     (large ? "" : "sinolarge takes series of up to 30010 images.\n"),
                 1};
     }},
    {"more data lines than the catalog holds", kAll,
     [](const e2e::ScanDir& dir, Prog p) {
         dir.WriteText("output.log", Repeat("1 1.0 0.5 0\n", p == Prog::kLarge ? 30010 : 9000));
     },
     nullptr,
     [](Prog p) -> Outcome {
         const int lines = p == Prog::kLarge ? 30009 : 8999;
         return {LayerLine(p, kLayer),
                 Format("output.log line %d: more than %d data lines; %s takes at most %d\n",
                        lines + 1, lines, NameOf(p), lines) +
                     LogFailure(p, 4),
                 1};
     }},
    {"log line that does not convert", kAll,
     [](const e2e::ScanDir& dir, Prog) { dir.WriteText("output.log", "1 1.0 0.5 0\nbad line\n"); },
     nullptr,
     [](Prog p) -> Outcome {
         return {LayerLine(p, kLayer),
                 "output.log line 2: cannot read image number, two reals and flag from "
                 "\"bad line\"\n" +
                     LogFailure(p, 3),
                 1};
     }},
    {"total below 2", kAll,
     [](const e2e::ScanDir& dir, Prog) { dir.WriteText("output.log", "-1 1.0 0.5 0\n"); }, nullptr,
     [](Prog p) -> Outcome {
         return {LayerLine(p, kLayer),
                 Counts(0, 1, 1) +
                     "output.log: the last image number is -1, so total is 1; a scan needs a "
                     "total of at least 2\n" +
                     LogFailure(p, 5),
                 1};
     }},
    {"walk and shot count differ", kNamed,
     [](const e2e::ScanDir& dir, Prog) {
         dir.WriteText("output.log",
                       "1 1.0 0.5 0\n2 2.0 0.5 1\n3 3.0 0.5 1\n4 4.0 0.5 0\n5 5.0 0.5 1\n");
     },
     nullptr,
     [](Prog p) -> Outcome {
         return {LayerLine(p, kLayer),
                 Counts(3, 2, 7) +
                     "output.log: the images between the I0 images make 2 projections, but the "
                     "log lists 3 shots\n" +
                     LogFailure(p, 6),
                 1};
     }},
    // sinoblock meets a missing image when it opens the series; the others
    // only when the walk reaches it.
    {"shot missing", kAll, [](const e2e::ScanDir& dir, Prog) { dir.Remove(ImageName(5)); }, nullptr,
     [](Prog p) -> Outcome {
         const std::string missing = e2e::CannotOpen("No such file or directory");
         if (p == Prog::kBlock) {
             return {"layer = 1, \ncannot open q005.img for input\n",
                     kCounts + "cannot open hipic (-10)\n" +
                         e2e::TableOpenAdvice("q005.img", missing, 9, "dark.img"),
                     1};
         }
         return {"can not open q005.img for input\nsomething wrong -- return value is -10(II01)",
                 kCounts + e2e::WalkAdvice(NameOf(p), "q005.img", missing, kLayer), 255,
                 p == Prog::kStream ? 2 : -1};
     }},
    {"dark image missing", kAll, [](const e2e::ScanDir& dir, Prog) { dir.Remove("dark.img"); },
     nullptr,
     [](Prog p) -> Outcome {
         const std::string missing = e2e::CannotOpen("No such file or directory");
         if (p == Prog::kBlock) {
             return {"layer = 1, \ncannot open dark.img for input\n",
                     kCounts + "cannot open hipic (-10)\n" +
                         e2e::TableOpenAdvice("dark.img", missing, 9, "dark.img"),
                     1};
         }
         return {"can not open dark.img for input\n",
                 kCounts + "something wrong in dark file (-10)\n" +
                     e2e::DarkAdvice(NameOf(p), "dark.img", missing),
                 1};
     }},
    // A directory opens for reading; its first read fails.
    {"dark image is a directory", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.Remove("dark.img");
         std::filesystem::create_directory(dir.File("dark.img"));
     },
     nullptr,
     [](Prog p) -> Outcome {
         const bool block = p == Prog::kBlock;
         return {LayerLine(p, kLayer),
                 kCounts + Format("EOF in %s (header)\nsomething wrong in dark file (%d)\n",
                                  block ? "9" : "dark.img", block ? -2 : -1),
                 1};
     }},
    {"layer past the last row", kAll, NoDamage, [](Prog p) { return LayerArgs(p, "3"); },
     [](Prog p) -> Outcome {
         const bool block = p == Prog::kBlock;
         return {LayerLine(p, 3),
                 kCounts +
                     Fill(" Error reading @ at 3 (0)\nFile name = @\n", block ? "9" : "dark.img") +
                     Format("something wrong in dark file (%d)\n", block ? -7 : 4) +
                     e2e::DarkAdvice(NameOf(p), "dark.img", e2e::PastEnd(kRows, 3)),
                 1};
     }},
    {"shot shorter than its header", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.WriteBytes(ImageName(5), Cut(ImageOf(5, LayerRow(5)), 10));
     },
     nullptr,
     [](Prog p) {
         return WalkFailure(p, "EOF in " + Ident(p, 5) + " (header)\n", -1, -2, "(II01)", 2);
     }},
    {"shot shorter than its comment", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         HipicImage image = ImageOf(5, LayerRow(5));
         image.header_comment_length = 40;
         dir.WriteBytes(ImageName(5), Cut(image, 64 + 3));
     },
     nullptr,
     [](Prog p) {
         return WalkFailure(p, "EOF found (comment)\nFile name = " + Ident(p, 5) + "\n", -13, -5,
                            "(II01)", 2);
     }},
    {"shot row cut short", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         const HipicImage image = ImageOf(5, LayerRow(5));
         dir.WriteBytes(ImageName(5), Cut(image, 64 + image.comment.size() + (kWidth + 5) * 2));
     },
     nullptr,
     [](Prog p) {
         return WalkFailure(p, Fill(" Error reading @ at 1 (5)\nFile name = @\n", Ident(p, 5)), 2,
                            -7, "(II01)", 2,
                            e2e::WalkAdvice(NameOf(p), "q005.img", e2e::PastEnd(1, kLayer), kLayer));
     }},
    {"I0 image wider than the dark image", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         Row row = LayerRow(4);
         row.push_back(row.back());
         dir.WriteImage(ImageName(4), ImageOf(4, row));
     },
     nullptr,
     [](Prog p) {
         return WalkFailure(p, "Image q004.img is 13 pixels wide, the dark image 12.\n", -20, -20,
                            "(II02)", 0);
     }},
    {"I0 image not a HiPic image", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         HipicImage image = ImageOf(7, LayerRow(7));
         image.magic[0] = 'I';
         image.magic[1] = 'm';
         dir.WriteImage(ImageName(7), image);
     },
     nullptr,
     [](Prog p) {
         return WalkFailure(p, "This is not HiPIc image file.\nFile name = " + Ident(p, 7) + "\n",
                            -11, -3, "(II02)", 2);
     }},
    {"sinogram file name taken by a directory", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.Remove("s0001.sin");
         std::filesystem::create_directory(dir.File("s0001.sin"));
     },
     nullptr,
     [](Prog p) -> Outcome {
         return {
             LayerLine(p, kLayer) +
                 "failed to open s0001.sin for output\nsomething wrong in StoreProjection (-10)\n",
             kCounts + e2e::OutputAdvice(NameOf(p), "s0001.sin", "Is a directory", kLayer,
                                         e2e::DirectoryRemedy("s0001.sin")),
             1};
     }},
    // sinostream writes in place; the others replace the link by their file
    // (see the full-disk tests below).
    {"sinogram file on a full device", kStreamBit,
     [](const e2e::ScanDir& dir, Prog) {
         dir.Remove("s0001.sin");
         ASSERT_EQ(symlink("/dev/full", dir.File("s0001.sin").c_str()), 0);
     },
     nullptr,
     [](Prog p) -> Outcome {
         return {LayerLine(p, kLayer) + "something wrong in StoreProjection (2)\n",
                 kCounts + " Error writing data to s0001.sin at 1\n" +
                     e2e::OutputAdvice(NameOf(p), "s0001.sin", "No space left on device", kLayer,
                                       e2e::FreeSpaceRemedy(), true),
                 1};
     }},
};

// An earlier run's files: neither the summary nor the sinogram of the layer
// may change when a run fails before it writes them (sinostream's sinogram is
// written from the start of the walk, and holds the rows completed).
TEST(E2eFaults, FailedRunsLeaveTheFilesOnDiskAsTheyWere)
{
    const std::string earlier_summary = std::string("earlier summary\r\n12\n\0\xff", 21);
    const std::vector<uint8_t> earlier_sinogram = e2e::DoubleBytes({1.5, -2.25, 3.0, 0.0, 1e300});
    for (const Failure& f : kFailures) {
        for (Prog p : kAllPrograms) {
            if (!(f.mask & BitOf(p))) {
                continue;
            }
            SCOPED_TRACE(std::string(NameOf(p)) + ": " + f.label);
            e2e::ScanDir dir;
            WriteScan(dir);
            dir.WriteText("sino.tmp", earlier_summary);
            dir.WriteBytes("s0001.sin", earlier_sinogram);
            f.damage(dir, p);
            const auto before = Snapshot(dir);
            const Outcome want = f.expect(p);

            const e2e::RunResult r =
                dir.Run(NameOf(p), f.args ? f.args(p) : LayerArgs(p, std::to_string(kLayer)));
            EXPECT_FALSE(r.signalled);
            EXPECT_EQ(r.status, want.status);
            EXPECT_EQ(r.out, want.out);
            EXPECT_EQ(r.err, want.err);

            std::vector<std::string> changed = Changed(before, Snapshot(dir));
            if (want.stream_rows >= 0) {
                ASSERT_EQ(changed, std::vector<std::string>{"s0001.sin"});
                EXPECT_EQ(dir.Read("s0001.sin")->size(),
                          static_cast<size_t>(want.stream_rows) * kWidth * 8);
            } else {
                EXPECT_EQ(changed, std::vector<std::string>{});
            }
        }
    }
}

// ---- short writes past the stream buffer --------------------------------------

// Rows of 1000 pixels (8000 bytes) are more than the stream buffer takes, so
// the write itself fails, not only the close. sinostream, which writes into
// the named file, stops its walk at the first row: the shot after it, which
// is missing, is never read. (The others replace a link by their file; their
// full disk is a small file system of its own, below.)
TEST(E2eFaults, SinogramLargerThanTheStreamBufferOnAFullDevice)
{
    constexpr int kWide = 1000;
    std::vector<LogLine> log;
    for (int n = 1; n <= 12; ++n) {
        log.push_back({n, static_cast<double>(n), 0.5, n == 1 || n == 12 ? 0 : 1});
    }
    for (Prog p : {Prog::kStream}) {
        SCOPED_TRACE(NameOf(p));
        e2e::ScanDir dir;
        dir.WriteImage("dark.img", scanwriter::UniformImage(kWide, 1, 100));
        for (int n = 1; n <= 14; ++n) {
            const bool i0 = n == 1 || n >= 12;
            if (p != Prog::kStream || n != 3) {
                dir.WriteImage(ImageName(n), scanwriter::UniformImage(kWide, 1, i0 ? 1100 : 700));
            }
        }
        dir.WriteLog(log);
        dir.WriteText("sino.tmp", "earlier summary\n");
        ASSERT_EQ(symlink("/dev/full", dir.File("s0000.sin").c_str()), 0);
        const e2e::RunResult r = dir.Run(NameOf(p), LayerArgs(p, "0"));
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, LayerLine(p, 0) + "something wrong in StoreProjection (2)\n");
        EXPECT_EQ(r.err, Counts(10, 2, 14) + " Error writing data to s0000.sin at 1\n" +
                             e2e::OutputAdvice(NameOf(p), "s0000.sin", "No space left on device",
                                               0, e2e::FreeSpaceRemedy(), true));
        EXPECT_EQ(dir.ReadText("sino.tmp"), "earlier summary\n");
    }
}

// ---- a sinogram that cannot be allocated -------------------------------------

// 1500 shots of 5001 pixels need 60 MB for the sinogram, more than an
// address space of 48 MB leaves beside the program itself. The run stops
// before the walk, so the images need only exist (sinoblock opens them);
// without the cap the same scan runs into its empty images.
TEST(E2eFaults, SinogramThatCannotBeAllocatedStopsTheRun)
{
#ifdef SINO_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit a capped address space";
#endif
    constexpr int kShots = 1500;
    constexpr int kTotal = kShots + 4;
    std::vector<LogLine> log;
    for (int n = 1; n <= kShots + 2; ++n) {
        log.push_back({n, static_cast<double>(n), 0.5, n == 1 || n == kShots + 2 ? 0 : 1});
    }
    e2e::ScanDir dir;
    dir.WriteImage("dark.img", scanwriter::UniformImage(5001, 2, 100));
    for (int n = 1; n <= kTotal; ++n) {
        WriteEmptyFile(dir, scanwriter::ImageName("q", n, true));
    }
    dir.WriteLog(log);
    dir.WriteText("sino.tmp", "earlier summary\n");
    const std::string counts = Counts(kShots, 2, kTotal);
    for (Prog p : {Prog::kBlock, Prog::kLarge}) {
        SCOPED_TRACE(NameOf(p));
        const e2e::RunResult r = dir.Run(NameOf(p), {"1"}, {.address_space = 48ul << 20});
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, LayerLine(p, 1) + "something wrong in StoreProjection (3)\n");
        EXPECT_EQ(r.err, counts + Format("cannot allocate the sinogram (%d values of 8 bytes)\n",
                                         kShots * 5001));
        EXPECT_FALSE(dir.Exists("s0001.sin"));
        EXPECT_EQ(dir.ReadText("sino.tmp"), "earlier summary\n");

        const e2e::RunResult uncapped = dir.Run(NameOf(p), {"1"});
        EXPECT_EQ(uncapped.status, 255);
        EXPECT_EQ(uncapped.err, counts + (p == Prog::kBlock ? "EOF in 0 (header)\n"
                                                            : "EOF in q0001.img (header)\n"));
    }
}

// ---- started without a standard stream -----------------------------------------

// Runs `program` in `dir` with descriptor `closed` (1 or 2) closed and the
// other standard ones on /dev/null; returns the exit status, or 128 + the
// signal. The harness always hands a child all three.
int RunWithClosedStream(const std::string& dir, const std::string& program,
                        const std::vector<std::string>& args, int closed)
{
    e2e::ExecArgs argv(program, args);
    const std::string path = e2e::ProgramPath(program);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) {
            dup2(null_fd, fd);
        }
        closefrom(3);
        close(closed);
        if (chdir(dir.c_str()) != 0) {
            _exit(121);
        }
        execv(path.c_str(), argv.argv());
        _exit(122);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A series of 300 images whose 298 shots are all black: the warnings fill
// the output stream's buffer several times over while the walk writes the
// sinogram.
void WriteBlackSeries(const e2e::ScanDir& dir)
{
    std::vector<LogLine> log;
    for (int n = 1; n <= 300; ++n) {
        const bool i0 = n == 1 || n == 300;
        Row row(kWidth, static_cast<uint16_t>(i0 ? 1100 : 600));
        row[0] = i0 ? 1100 : 100;
        dir.WriteImage(ImageName(n), ImageOf(n, row));
        log.push_back({n, static_cast<double>(n), 0.5, i0 ? 0 : 1});
    }
    dir.WriteImage("dark.img", ImageOf(0, Row(kWidth, 100)));
    dir.WriteLog(log);
}

// The scan with image 8 cut short: the centre estimate's reader message goes
// to standard error while sino.tmp is open.
void WriteScanWithBadCentreImage(const e2e::ScanDir& dir)
{
    WriteScan(dir);
    dir.WriteBytes(ImageName(8), Cut(ImageOf(8, LayerRow(8)), 10));
}

// The scan with I0 images 1 and 4 at one coordinate: sinostream warns about
// them on standard error while its sinogram file is open.
void WriteScanWithEqualI0Coordinates(const e2e::ScanDir& dir)
{
    WriteScan(dir);
    std::vector<LogLine> log = kLog;
    log[3].coord = log[0].coord;
    dir.WriteLog(log);
}

// Whatever descriptor a closed standard stream leaves free, the files a run
// writes take it: the console text must not follow them into the sinogram or
// sino.tmp. Each run is compared with the same run on all three streams.
TEST(E2eFaults, ClosedStandardStreamsDoNotReachTheFiles)
{
    struct Case {
        Prog p;
        int closed;
        void (*write)(const e2e::ScanDir& dir);
    };
    const Case cases[] = {
        {Prog::kStream, 1, WriteBlackSeries},
        {Prog::kStream, 2, WriteScanWithEqualI0Coordinates},
        {Prog::kBlock, 2, WriteScanWithBadCentreImage},
        {Prog::kLarge, 2, WriteScanWithBadCentreImage},
        {Prog::kLarge, 1, WriteScanWithBadCentreImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(NameOf(c.p)) +
                     (c.closed == 1 ? " without standard output" : " without standard error"));
        const std::vector<std::string> args = LayerArgs(c.p, std::to_string(kLayer));
        e2e::ScanDir with_streams;
        c.write(with_streams);
        const e2e::RunResult expected = with_streams.Run(NameOf(c.p), args);
        ASSERT_EQ(expected.status, 0) << expected.out << expected.err;

        e2e::ScanDir without;
        c.write(without);
        EXPECT_EQ(RunWithClosedStream(without.path(), NameOf(c.p), args, c.closed), 0);
        const auto got = Snapshot(without);
        const auto want = Snapshot(with_streams);
        EXPECT_EQ(Changed(want, got), std::vector<std::string>{});
    }
}

}  // namespace
