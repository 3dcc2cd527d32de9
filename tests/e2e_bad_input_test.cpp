// Malformed input of every kind we know of, fed to the three programs end to
// end: logs that are garbage, hold NUL bytes or odd numbers, images that are
// cut short, lie about their sizes or are not files, odd I0 numbers, layers
// and arguments. Each run must end with its own message and status and never
// crash; where the input only looks odd, the run must be the same as the run
// on the clean scan it stands for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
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

std::string Fill(std::string text, const std::string& with)
{
    for (size_t at = text.find('@'); at != std::string::npos;
         at = text.find('@', at + with.size())) {
        text.replace(at, 1, with);
    }
    return text;
}

// ---- the clean scan -------------------------------------------------------------

// The nine-image scan (tests/nine_image_scan.h). Images 1 and 2 and the
// dark row are symmetric about the middle of the row, and images 8 and 9
// repeat 1 and 2, so the centre estimate finds shift 0 (5.5) whichever
// images it pairs them with.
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
        const int m = std::min(i, kWidth - 1 - i);
        const int above[] = {0,           1000 + 10 * m, 400 + 20 * m,
                             300 + 7 * i, 1100 - 3 * i,  500 + (13 * i) % 40,
                             250 + 5 * i, 1050 + i,      1000 + 10 * m,
                             400 + 20 * m};
        row[i] = static_cast<uint16_t>(100 + m + above[number]);
    }
    return row;
}

const nine_images::Scan kScan{"bad input", LayerRow};

HipicImage ImageOf(int number, const Row& row)
{
    return kScan.Image(number, row);
}

void WriteScan(const e2e::ScanDir& dir)
{
    kScan.Write(dir);
}

// The log's text with each line's end replaced.
std::string LogText(const std::string& eol)
{
    return scanwriter::FormatLog(kLog, eol);
}

// ---- what a run must give ---------------------------------------------------------

enum class ErrCheck {
    kExact,     // every byte ('#' stands for a non-zero number)
    kPrefix,    // begins with err (statistics of odd values are not checked)
    kContains,  // holds err somewhere
};

struct Want {
    int status = 0;
    std::string out;
    std::string err;
    ErrCheck check = ErrCheck::kExact;
    bool timed = false;                  // a complete run: the timing line follows err
    std::optional<std::string> summary;  // sino.tmp, when checked
    long sinogram_bytes = -1;            // size of s0001.sin; -1 unchecked; -2 absent
    // Non-empty: the run must equal the clean scan's run with these arguments.
    std::vector<std::string> clean_args;
};

// A run that ends on a failure: exact texts unless `check` says otherwise.
Want Fails(int status, const std::string& out, const std::string& err,
           ErrCheck check = ErrCheck::kExact)
{
    Want w;
    w.status = status;
    w.out = out;
    w.err = err;
    w.check = check;
    return w;
}

// A complete run: err is followed by the timing line.
Want Completes(const std::string& out, const std::string& err, ErrCheck check,
               std::optional<std::string> summary, long sinogram_bytes)
{
    Want w = Fails(0, out, err, check);
    w.timed = true;
    w.summary = std::move(summary);
    w.sinogram_bytes = sinogram_bytes;
    return w;
}

// The usage text of a refused command line.
Want Usage(Prog p)
{
    if (p == Prog::kStream) {
        return Fails(1, "", "parameter was wrong!!!\nusage : sinostream layer blackarea\n");
    }
    return Fails(1, "",
                 Format("parameter was wrong!!!\nusage : %s layer (head) (dark)\n"
                        "default head=q, dark=dark.img\n",
                        NameOf(p)));
}

Want SameAsClean(const std::vector<std::string>& args)
{
    Want w;
    w.clean_args = args;
    return w;
}

// text against a pattern in which one '#' stands for a non-zero integer.
bool MatchesWithCode(const std::string& text, const std::string& pattern)
{
    const size_t hash = pattern.find('#');
    if (hash == std::string::npos) {
        return text == pattern;
    }
    const std::string head = pattern.substr(0, hash);
    const std::string tail = pattern.substr(hash + 1);
    if (text.size() < head.size() + tail.size() + 1 || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const std::string number = text.substr(head.size(), text.size() - head.size() - tail.size());
    return std::regex_match(number, std::regex("-?[1-9][0-9]*"));
}

const std::regex kTiming(R"( Store Sinogram \t[0-9]+\.[0-9]{6} / sec\n)");

std::string WithoutTiming(const std::string& err)
{
    return std::regex_replace(err, kTiming, " Store Sinogram \t(time) / sec\n");
}

// The statistics lines and sino.tmp of a run whose sums are both 0: the
// divisions happen at run time, so that 0 / 0 is this machine's NaN.
std::string ZeroSumStats(int nshot)
{
    volatile double n = nshot;
    const double mean = 0.0 / n;
    const double sd = std::sqrt(0.0 / n - mean * mean);
    return Format(" TA mean\t%lf\tTASD\t%lf\n TASD/TA mean\t%lf\n", mean, sd, sd / mean);
}

std::string ZeroSumSummary(int width, int nshot, double centre)
{
    volatile double n = nshot;
    const double mean = 0.0 / n;
    const double sd = std::sqrt(0.0 / n - mean * mean);
    return Format("%d\n%d\n%04d\n%f\n%lf\n%lf\n", width, nshot, kLayer, centre, mean, sd);
}

// A read failure inside the walk: the reader's messages, the walk's line on
// standard output with no line end, status 255.
Want WalkFailure(Prog p, const std::string& reader_err, int per_call_code, int table_code,
                 const char* which)
{
    const int code = p == Prog::kBlock ? table_code : per_call_code;
    return Fails(
        255, LayerLine(p, kLayer) + Format("something wrong -- return value is %d%s", code, which),
        kCounts + reader_err);
}

// The image as the reader's messages name it: file name, or sinoblock's slot.
std::string Ident(Prog p, int number)
{
    return p == Prog::kBlock ? std::to_string(number - 1) : ImageName(number);
}

// An empty file, made without handing the C library a null buffer.
void WriteEmptyFile(const e2e::ScanDir& dir, const std::string& name)
{
    std::ofstream file(dir.File(name), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(file.good()) << name;
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Image 3 (the second shot) with its header fields set as given.
void WriteShotHeader(const e2e::ScanDir& dir, int16_t width, int16_t comment_length)
{
    HipicImage image = ImageOf(3, LayerRow(3));
    image.header_width = width;
    image.header_comment_length = comment_length;
    dir.WriteImage(ImageName(3), image);
}

void WriteShotRow(const e2e::ScanDir& dir, const Row& row)
{
    dir.WriteImage(ImageName(3), ImageOf(3, row));
}

// Every image, the dark one too, with rows of no pixels.
void WriteEmptyRows(const e2e::ScanDir& dir)
{
    dir.WriteImage("dark.img", ImageOf(0, {}));
    for (int n = 1; n <= 9; ++n) {
        dir.WriteImage(ImageName(n), ImageOf(n, {}));
    }
}

struct BadInput {
    const char* label;
    int mask;
    void (*damage)(const e2e::ScanDir& dir, Prog p);
    std::vector<std::string> (*args)(Prog p);  // null: layer 1
    Want (*want)(Prog p);
};

void NoDamage(const e2e::ScanDir&, Prog) {}

std::vector<std::string> Layer1(Prog p)
{
    return LayerArgs(p, "1");
}

const BadInput kBadInputs[] = {
    // ---- output.log
    {"empty log", kAll, [](const e2e::ScanDir& dir, Prog) { WriteEmptyFile(dir, "output.log"); },
     nullptr,
     [](Prog p) {
         const double centre = p == Prog::kStream ? 6.0 : 5.5;
         return Completes(LayerLine(p, kLayer), Counts(0, 0, 2) + ZeroSumStats(0), ErrCheck::kExact,
                          ZeroSumSummary(kWidth, 0, centre), 0);
     }},
    {"binary garbage log", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.WriteText("output.log", "\x7f\x01\xfe garbage \xff\r\n\x02\x03\x04\n1 1.0 0.5 0\n");
     },
     nullptr,
     [](Prog p) {
         return Fails(1, LayerLine(p, kLayer),
                      "output.log line 1: cannot read image number, two reals and flag from "
                      "\"\x7f\x01\xfe garbage \xff\"\n" +
                          LogFailure(p, 3));
     }},
    {"log of NUL bytes", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.WriteBytes("output.log", Bytes(std::string(9, '\0')));
     },
     nullptr,
     [](Prog p) {
         return Fails(
             1, LayerLine(p, kLayer),
             "output.log line 1: cannot read image number, two reals and flag from \"\"\n" +
                 LogFailure(p, 3));
     }},
    // The fields end at the NUL byte, as the C library reads a line.
    {"NUL byte inside the fields", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.WriteBytes("output.log", Bytes(std::string("1 1.0 0.5 0\n2\0 2.0 0.5 1\n", 24)));
     },
     nullptr,
     [](Prog p) {
         return Fails(
             1, LayerLine(p, kLayer),
             "output.log line 2: cannot read image number, two reals and flag from \"2\"\n" +
                 LogFailure(p, 3));
     }},
    {"NUL bytes after the fields", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.WriteBytes("output.log", Bytes(Fill(LogText("@\n"), std::string("\0junk", 5))));
     },
     nullptr, [](Prog p) { return SameAsClean(Layer1(p)); }},
    {"line of 5000 characters", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.WriteText("output.log", LogText(std::string(5000, ' ') + "\n"));
     },
     nullptr, [](Prog p) { return SameAsClean(Layer1(p)); }},
    // A whole log with CR line ends is one line: its first record.
    {"CR line ends", kAll,
     [](const e2e::ScanDir& dir, Prog) { dir.WriteText("output.log", LogText("\r")); }, nullptr,
     [](Prog p) {
         return Completes(LayerLine(p, kLayer), Counts(0, 1, 3), ErrCheck::kPrefix, std::nullopt,
                          0);
     }},
    // Image numbers are kept to 16 bits: 65540 is image 4, -65529 image 7.
    {"image numbers past 16 bits", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         std::vector<LogLine> log = kLog;
         log[3].number = 65540;
         log[6].number = -65529;
         dir.WriteLog(log);
     },
     nullptr, [](Prog p) { return SameAsClean(Layer1(p)); }},
    // Past 32 bits the number converts as the C library has it; the run
    // ends on the total that makes.
    {"image number past 32 bits", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.WriteText("output.log", "1 1.0 0.5 0\n99999999999 2.0 0.5 0\n");
     },
     nullptr,
     [](Prog p) {
         return Fails(1, LayerLine(p, kLayer),
                      "a scan needs a total of at least 2\n" + LogFailure(p, 5),
                      ErrCheck::kContains);
     }},
    {"negative I0 image number", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         std::vector<LogLine> log = kLog;
         log[3].number = -3;
         dir.WriteLog(log);
     },
     nullptr,
     [](Prog p) {
         if (p == Prog::kStream) {
             return Fails(
                 255,
                 "can not open q-03.img for input\nsomething wrong -- return value is -10(II02)",
                 kCounts + e2e::OutsideSeriesAdvice(NameOf(p), -3, 9, kLayer));
         }
         return Fails(
             1, LayerLine(p, kLayer),
             kCounts +
                 "output.log: the images between the I0 images make 9 projections, but the "
                 "log lists 4 shots\n" +
                 LogFailure(p, 6));
     }},
    // I0 image 0 is no image of the series: sinoblock has no slot for it,
    // sinostream no file; sinolarge reads number 0 as the dark image.
    {"I0 image number 0", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.WriteText("output.log", "0 0.5 0.5 0\n1 1.0 0.5 1\n2 2.0 0.5 0\n");
     },
     nullptr,
     [](Prog p) {
         if (p == Prog::kBlock) {
             return Fails(255, "layer = 1, something wrong -- return value is -11(II01)",
                          Counts(1, 2, 4) +
                              "Slot -1 is outside the image table (0 to 4).\nFile name = -1\n" +
                              e2e::OutsideSeriesAdvice(NameOf(p), 0, 4, kLayer));
         }
         if (p == Prog::kStream) {
             return Fails(
                 255,
                 "can not open q000.img for input\nsomething wrong -- return value is -10(II01)",
                 Counts(1, 2, 4) + e2e::OutsideSeriesAdvice(NameOf(p), 0, 4, kLayer));
         }
         return Completes("", Counts(1, 2, 4), ErrCheck::kPrefix, std::nullopt, kWidth * 8);
     }},
    // I0 image 30 of a log whose last line is image 2: total is 4.
    {"I0 image number past the total", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         std::string log = "1 1.0 0.5 0\n30 30.0 0.5 0\n";
         for (int n = 3; n <= 29; ++n) {
             log += Format("%d %d.0 0.5 1\n", n, n);
         }
         dir.WriteText("output.log", log + "2 2.0 0.5 1\n");
     },
     nullptr,
     [](Prog p) {
         if (p == Prog::kBlock) {
             return Fails(255, "layer = 1, something wrong -- return value is -11(II02)",
                          Counts(28, 2, 4) +
                              "Slot 29 is outside the image table (0 to 4).\nFile name = 29\n" +
                              e2e::OutsideSeriesAdvice(NameOf(p), 30, 4, kLayer));
         }
         return Fails(
             255, "can not open q030.img for input\nsomething wrong -- return value is -10(II02)",
             Counts(28, 2, 4) + e2e::OutsideSeriesAdvice(NameOf(p), 30, 4, kLayer));
     }},
    // I0 images 1, 7, 4: the walk takes image 4 for a shot.
    {"I0 images out of order", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         std::vector<LogLine> log = kLog;
         std::swap(log[3].number, log[6].number);
         dir.WriteLog(log);
     },
     nullptr,
     [](Prog p) {
         if (p == Prog::kStream) {
             return Completes("", Counts(4, 3, 6), ErrCheck::kPrefix, std::nullopt, 5 * kWidth * 8);
         }
         return Fails(
             1, LayerLine(p, kLayer),
             Counts(4, 3, 6) +
                 "output.log: the images between the I0 images make 5 projections, but the "
                 "log lists 4 shots\n" +
                 LogFailure(p, 6));
     }},
    {"coordinates nan and inf", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         std::string log = LogText("\n");
         log.replace(log.find("2.000000"), 8, "nan");
         log.replace(log.find("5.250000"), 8, "inf");
         dir.WriteText("output.log", log);
     },
     nullptr,
     [](Prog p) {
         return Completes(LayerLine(p, kLayer), kCounts, ErrCheck::kPrefix, std::nullopt,
                          4 * kWidth * 8);
     }},

    // ---- images in the walk (image 3, the second shot)
    {"shot of no bytes", kAll,
     [](const e2e::ScanDir& dir, Prog) { WriteEmptyFile(dir, ImageName(3)); }, nullptr,
     [](Prog p) {
         return WalkFailure(p, "EOF in " + Ident(p, 3) + " (header)\n", -1, -2, "(II01)");
     }},
    {"shot of 63 bytes", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         std::vector<uint8_t> bytes = scanwriter::EncodeHipic(ImageOf(3, LayerRow(3)));
         bytes.resize(63);
         dir.WriteBytes(ImageName(3), bytes);
     },
     nullptr,
     [](Prog p) {
         return WalkFailure(p, "EOF in " + Ident(p, 3) + " (header)\n", -1, -2, "(II01)");
     }},
    {"shot with comment length -1", kAll,
     [](const e2e::ScanDir& dir, Prog) { WriteShotHeader(dir, kWidth, -1); }, nullptr,
     [](Prog p) {
         return WalkFailure(
             p, "Bad comment length -1 in the header.\nFile name = " + Ident(p, 3) + "\n", -15, -9,
             "(II01)");
     }},
    {"shot with comment length 32767", kAll,
     [](const e2e::ScanDir& dir, Prog) { WriteShotHeader(dir, kWidth, 32767); }, nullptr,
     [](Prog p) {
         return WalkFailure(p, "EOF found (comment)\nFile name = " + Ident(p, 3) + "\n", -13, -5,
                            "(II01)");
     }},
    {"shot with width -1", kAll, [](const e2e::ScanDir& dir, Prog) { WriteShotHeader(dir, -1, 9); },
     nullptr,
     [](Prog p) {
         return WalkFailure(p,
                            "Bad row width -1 in the header (0 to 5001 allowed).\nFile name = " +
                                Ident(p, 3) + "\n",
                            -14, -8, "(II01)");
     }},
    {"shot with width -32768", kAll,
     [](const e2e::ScanDir& dir, Prog) { WriteShotHeader(dir, -32768, 9); }, nullptr,
     [](Prog p) {
         return WalkFailure(
             p,
             "Bad row width -32768 in the header (0 to 5001 allowed).\nFile name = " + Ident(p, 3) +
                 "\n",
             -14, -8, "(II01)");
     }},
    {"shot with width 32767", kAll,
     [](const e2e::ScanDir& dir, Prog) { WriteShotHeader(dir, 32767, 9); }, nullptr,
     [](Prog p) {
         return WalkFailure(p,
                            "Bad row width 32767 in the header (0 to 5001 allowed).\nFile name = " +
                                Ident(p, 3) + "\n",
                            -14, -8, "(II01)");
     }},
    {"shot with width 0", kAll, [](const e2e::ScanDir& dir, Prog) { WriteShotRow(dir, {}); },
     nullptr,
     [](Prog p) {
         return WalkFailure(p, "Image q003.img is 0 pixels wide, the dark image 12.\n", -20, -20,
                            "(II01)");
     }},
    {"shot narrower than the dark image", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         Row row = LayerRow(3);
         row.pop_back();
         WriteShotRow(dir, row);
     },
     nullptr,
     [](Prog p) {
         return WalkFailure(p, "Image q003.img is 11 pixels wide, the dark image 12.\n", -20, -20,
                            "(II01)");
     }},
    // A directory opens for reading; its first read fails.
    {"shot is a directory", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.Remove(ImageName(3));
         std::filesystem::create_directory(dir.File(ImageName(3)));
     },
     nullptr,
     [](Prog p) {
         return WalkFailure(p, "EOF in " + Ident(p, 3) + " (header)\n", -1, -2, "(II01)");
     }},
    {"shot is a link to itself", kAll,
     [](const e2e::ScanDir& dir, Prog) {
         dir.Remove(ImageName(3));
         ASSERT_EQ(symlink(ImageName(3).c_str(), dir.File(ImageName(3)).c_str()), 0);
     },
     nullptr,
     [](Prog p) {
         const std::string loop = e2e::CannotOpen("Too many levels of symbolic links");
         if (p == Prog::kBlock) {
             return Fails(1, "layer = 1, \ncannot open q003.img for input\n",
                          kCounts + "cannot open hipic (-10)\n" +
                              e2e::TableOpenAdvice("q003.img", loop, 9, "dark.img"));
         }
         return Fails(
             255, "can not open q003.img for input\nsomething wrong -- return value is -10(II01)",
             kCounts + e2e::WalkAdvice(NameOf(p), "q003.img", loop, kLayer));
     }},
    // Rows of no pixels throughout: no values, so every sum is 0, and the
    // centre estimate, with nothing to compare, gives -0.5.
    {"every image 0 pixels wide", kAll, [](const e2e::ScanDir& dir, Prog) { WriteEmptyRows(dir); },
     nullptr,
     [](Prog p) {
         const double centre = p == Prog::kStream ? 0.0 : -0.5;
         return Completes(LayerLine(p, kLayer), kCounts + ZeroSumStats(4), ErrCheck::kExact,
                          ZeroSumSummary(0, 4, centre), 0);
     }},

    // ---- layers and arguments
    // The largest layer: its row lies far past the end of the dark image.
    {"layer 2147483647", kAll, NoDamage, [](Prog p) { return LayerArgs(p, "2147483647"); },
     [](Prog p) {
         const bool block = p == Prog::kBlock;
         return Fails(1, LayerLine(p, 2147483647),
                      kCounts +
                          Fill(" Error reading @ at 2147483647 (0)\nFile name = @\n",
                               block ? "9" : "dark.img") +
                          (block ? "something wrong in dark file (-7)\n"
                                 : "something wrong in dark file (#)\n") +
                          e2e::DarkAdvice(NameOf(p), "dark.img", e2e::PastEnd(kRows, 2147483647)));
     }},
    // A layer past the range of int is held at the largest one.
    {"layer 99999999999", kAll, NoDamage, [](Prog p) { return LayerArgs(p, "99999999999"); },
     [](Prog p) {
         const bool block = p == Prog::kBlock;
         return Fails(1, LayerLine(p, 2147483647),
                      kCounts +
                          Fill(" Error reading @ at 2147483647 (0)\nFile name = @\n",
                               block ? "9" : "dark.img") +
                          (block ? "something wrong in dark file (-7)\n"
                                 : "something wrong in dark file (#)\n") +
                          e2e::DarkAdvice(NameOf(p), "dark.img", e2e::PastEnd(kRows, 2147483647)));
     }},
    // Without a digit an argument would run as 0 and overwrite that layer's files.
    {"layer of no digits", kAll, NoDamage, [](Prog p) { return LayerArgs(p, ""); }, Usage},
    {"layer of a sign alone", kAll, NoDamage, [](Prog p) { return LayerArgs(p, "-"); }, Usage},
    {"blackarea not a number", kStreamBit, NoDamage,
     [](Prog) {
         return std::vector<std::string>{"1", "x"};
     },
     Usage},
    {"negative blackarea", kStreamBit, NoDamage,
     [](Prog) {
         return std::vector<std::string>{"1", "-5"};
     },
     [](Prog) {
         return SameAsClean({"1", "0"});
     }},
    {"blackarea past the range of int", kStreamBit, NoDamage,
     [](Prog) {
         return std::vector<std::string>{"1", "99999999999"};
     },
     [](Prog) {
         return SameAsClean({"1", "4"});
     }},
    {"empty head", kNamed, NoDamage,
     [](Prog) {
         return std::vector<std::string>{"1", ""};
     },
     [](Prog p) {
         const std::string missing = e2e::CannotOpen("No such file or directory");
         if (p == Prog::kBlock) {
             return Fails(1, "layer = 1, \ncannot open 001.img for input\n",
                          kCounts + "cannot open hipic (-10)\n" +
                              e2e::TableOpenAdvice("001.img", missing, 9, "dark.img"));
         }
         return Fails(
             255, "can not open 001.img for input\nsomething wrong -- return value is -10(II01)",
             kCounts + e2e::WalkAdvice(NameOf(p), "001.img", missing, kLayer));
     }},
    {"empty dark name", kNamed, NoDamage,
     [](Prog) {
         return std::vector<std::string>{"1", "q", ""};
     },
     [](Prog p) {
         const std::string missing = e2e::CannotOpen("No such file or directory");
         if (p == Prog::kBlock) {
             return Fails(1, "layer = 1, \ncannot open  for input\n",
                          kCounts + "cannot open hipic (-10)\n" +
                              e2e::TableOpenAdvice("", missing, 9, ""));
         }
         return Fails(1, "can not open  for input\n",
                      kCounts + "something wrong in dark file (-10)\n" +
                          e2e::DarkAdvice(NameOf(p), "", missing));
     }},
    {"dark name of a directory", kNamed, NoDamage,
     [](Prog) {
         return std::vector<std::string>{"1", "q", "."};
     },
     [](Prog p) {
         const bool block = p == Prog::kBlock;
         return Fails(1, LayerLine(p, kLayer),
                      kCounts + Format("EOF in %s (header)\nsomething wrong in dark file (%d)\n",
                                       block ? "9" : ".", block ? -2 : -1));
     }},
};

// The sinogram files and sino.tmp a run left.
std::map<std::string, std::string> Outputs(const e2e::ScanDir& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "sino.tmp" || (name.size() > 4 && name.substr(name.size() - 4) == ".sin")) {
            const auto bytes = dir.Read(name);
            files[name] = bytes ? std::string(bytes->begin(), bytes->end()) : "(unreadable)";
        }
    }
    return files;
}

TEST(E2eBadInput, EveryMalformedInputEndsWithItsMessage)
{
    for (const BadInput& c : kBadInputs) {
        for (Prog p : kAllPrograms) {
            if (!(c.mask & BitOf(p))) {
                continue;
            }
            SCOPED_TRACE(std::string(NameOf(p)) + ": " + c.label);
            e2e::ScanDir dir;
            WriteScan(dir);
            c.damage(dir, p);
            const e2e::RunResult r = dir.Run(NameOf(p), c.args ? c.args(p) : Layer1(p));
            const Want want = c.want(p);
            EXPECT_FALSE(r.signalled) << "signal " << r.status - 128;

            if (!want.clean_args.empty()) {
                e2e::ScanDir clean;
                WriteScan(clean);
                const e2e::RunResult expected = clean.Run(NameOf(p), want.clean_args);
                ASSERT_EQ(expected.status, 0) << expected.out << expected.err;
                EXPECT_EQ(r.status, expected.status);
                EXPECT_EQ(r.out, expected.out);
                EXPECT_EQ(WithoutTiming(r.err), WithoutTiming(expected.err));
                EXPECT_EQ(Outputs(dir), Outputs(clean));
                continue;
            }

            EXPECT_EQ(r.status, want.status);
            EXPECT_EQ(r.out, want.out);
            std::string err = r.err;
            if (want.timed) {
                std::smatch m;
                const bool timed = std::regex_search(err, m, kTiming);
                EXPECT_TRUE(timed) << err;
                if (timed) {
                    EXPECT_EQ(static_cast<size_t>(m.position(0) + m.length(0)), err.size()) << err;
                    err.erase(static_cast<size_t>(m.position(0)));
                }
            }
            switch (want.check) {
                case ErrCheck::kExact:
                    EXPECT_TRUE(MatchesWithCode(err, want.err)) << "standard error:\n"
                                                                << err << "expected:\n"
                                                                << want.err;
                    break;
                case ErrCheck::kPrefix:
                    EXPECT_EQ(err.substr(0, want.err.size()), want.err);
                    break;
                case ErrCheck::kContains:
                    EXPECT_NE(err.find(want.err), std::string::npos) << err;
                    break;
            }
            if (want.summary) {
                EXPECT_EQ(dir.ReadText("sino.tmp").value_or("(none)"), *want.summary);
            } else if (want.status != 0) {
                EXPECT_FALSE(dir.Exists("sino.tmp"));
            }
            if (want.sinogram_bytes >= 0) {
                const auto bytes = dir.Read("s0001.sin");
                ASSERT_TRUE(bytes.has_value());
                EXPECT_EQ(static_cast<long>(bytes->size()), want.sinogram_bytes);
            }
        }
    }
}

}  // namespace
