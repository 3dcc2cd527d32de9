// End-to-end runs of the three programs: the command line, output.log, the
// opening of the series and the dark row, and complete runs on a tiny scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

using scanwriter::HipicImage;
using scanwriter::LogLine;

// Each program has one bit, so a case's mask selects programs by bitwise test: kNotStream is 6,
// the bits of sinoblock and sinolarge, and kAll is 7, all three.
enum ProgramMask { kStream = 1, kBlock = 2, kLarge = 4, kNotStream = 6, kAll = 7 };

// A program name paired with its bit in ProgramMask, so that loops can skip the cases whose mask
// leaves the program out.
struct Program {
    const char* name;
    int bit;
};
// Every loop over kPrograms runs a case once for each of the three programs, in this order.
constexpr Program kPrograms[] = {{"sinostream", kStream}, {"sinoblock", kBlock}, {"sinolarge", kLarge}};

using e2e::Format;

// Every '@' of the template replaced by `with`.
std::string Fill(const std::string& text, const std::string& with)
{
    // Every '@' is replaced, not only the first. For example, Fill("usage : @ layer", "sinoblock")
    // gives "usage : sinoblock layer".
    std::string out;
    for (char c : text) {
        if (c == '@') {
            out += with;
        } else {
            out += c;
        }
    }
    return out;
}

// sinoblock is the odd one throughout. It prints a layer line on stdout, names the dark image by
// its slot rather than its file name, reports reader failures with its own codes and opens the
// series before the dark image.
bool IsBlock(const std::string& program) { return program == "sinoblock"; }

// sinostream takes a blackarea after the layer; the others the layer alone.
std::vector<std::string> LayerArgs(const std::string& program, const std::string& layer)
{
    // The "0" blackarea makes the argument count match sinostream's two-argument usage, so only
    // the layer text is under test.
    if (program == "sinostream") {
        return {layer, "0"};
    }
    return {layer};
}

// What sinoblock prints on stdout before it reads output.log.
std::string LayerLine(const std::string& program, int layer)
{
    // The other programs print nothing before reading output.log, so an empty string lets expected
    // stdout be built by concatenation for every program.
    return IsBlock(program) ? Format("layer = %d, ", layer) : std::string();
}

// The two programs spell this failure line differently. The comparison is exact, so each spelling
// must stay as it stands.
std::string LogFailure(const std::string& program, int code)
{
    return Format(IsBlock(program) ? "cannot read 'output.log' ! (%d)\n"
                                   : "canot read 'output.log' ! (%d)\n",
                  code);
}

// The counts line goes to stderr once output.log has been read. The space before the newline is
// part of the expected text.
std::string Counts(int nshot, int ni0, int total)
{
    return Format(" nshot = %d, NI0 = %d, total = %d \n", nshot, ni0, total);
}

// The run must have exited rather than been signalled, and status, stdout and stderr are each
// compared whole, so any extra byte fails the test.
void ExpectRun(const e2e::RunResult& r, const std::string& out, const std::string& err, int status)
{
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

// This builds logs of thousands of identical lines to probe the data-line limits, such as 8999
// against 9000 lines.
std::string Repeat(const std::string& line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += line;
    }
    return text;
}

// The scan most cases use: I0 images 1, 4 and 6 bracket the shots 2, 3 and 5,
// so nshot 3, NI0 3 and total 8 (images 7 and 8 serve the centre estimate).
const std::vector<LogLine> kScanLog = {{1, 1.0, 0.5, 0}, {2, 2.0, 0.5, 1}, {3, 3.0, 0.5, 1},
                                       {4, 4.0, 0.5, 0}, {5, 5.0, 0.5, 1}, {6, 6.0, 0.5, 0}};
// The total is the last logged image plus two. The log ends at image 6, so the total is 8, and
// images 7 and 8 exist on disk.
constexpr int kTotal = 8;
// Each image is 12 pixels wide and 4 rows high, so layers 0 to 3 are inside the image and layer 4
// lies past its end.
constexpr int kWidth = 12;
constexpr int kRows = 4;

// Images 1..kTotal with the given head, uniform, except the numbers skipped.
void WritePlainSeries(const e2e::ScanDir& dir, const std::string& head = "q", int skip = 0)
{
    // Numbering starts at 1, so the default skip of 0 leaves nothing out. The value 1124 is the
    // dark level of 100 plus 1024, the open-beam level the tiny scan also uses.
    for (int n = 1; n <= kTotal; ++n) {
        if (n != skip) {
            dir.WriteImage(scanwriter::ImageName(head, n, false),
                           scanwriter::UniformImage(kWidth, kRows, 1124));
        }
    }
}

// ---------------------------------------------------------------- command line

TEST(E2eDriverCommandLine, WrongArgumentCountsPrintTheUsage)
{
    // sinostream's usage is fixed text. The named programs share one template whose '@' is filled
    // with the program name.
    const std::string stream_usage = "parameter was wrong!!!\nusage : sinostream layer blackarea\n";
    const std::string named_usage =
        "parameter was wrong!!!\nusage : @ layer (head) (dark)\ndefault head=q, dark=dark.img\n";
    struct Case {
        const char* program;
        std::vector<std::string> args;
    };
    // The "-1" cases with a wrong count expect the usage, not the negative-layer message, and so
    // do the 300-character head with an extra argument and the layers without a digit. The count
    // and digit checks therefore come before the sign and length checks.
    const Case cases[] = {
        {"sinostream", {}},
        {"sinostream", {"0"}},
        {"sinostream", {"0", "0", "0"}},
        {"sinostream", {"-1", "0", "0"}},
        {"sinoblock", {}},
        {"sinoblock", {"0", "q", "dark.img", "x"}},
        {"sinoblock", {"-1", "q", "dark.img", "x"}},
        {"sinolarge", {}},
        {"sinolarge", {"0", "q", "dark.img", "x"}},
        {"sinolarge", {"0", std::string(300, 'h'), "dark.img", "x"}},
        // An argument without a digit would run as layer 0 and overwrite its files.
        {"sinostream", {"abc", "0"}},
        {"sinostream", {"1", "x"}},
        {"sinostream", {"", "0"}},
        {"sinoblock", {"abc"}},
        {"sinoblock", {" -", "q"}},
        {"sinolarge", {"--help", "q", "dark.img"}},
        {"sinolarge", {"+"}},
    };
    // A readable scan is present: the count is checked before anything is read.
    e2e::ScanDir dir;
    // A complete, readable scan is present, so a failure here can only come from the argument
    // checks and not from a missing file.
    dir.WriteLog(kScanLog);
    WritePlainSeries(dir);
    dir.WriteImage("dark.img", scanwriter::UniformImage(kWidth, kRows, 100));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " with " + std::to_string(c.args.size()) + " arguments");
        const std::string program = c.program;
        // Only the named-program template has an '@' to fill.
        const std::string usage =
            program == "sinostream" ? stream_usage : Fill(named_usage, program);
        // Stdout is expected empty and the status 1 in every case: nothing is printed before the
        // usage.
        ExpectRun(dir.Run(program, c.args), "", usage, 1);
    }
}

// With no output.log at all, each program gets as far as opening the log. sinoblock first echoes
// the layer it parsed, and every program reports code -10 followed by the harness's advice.
TEST(E2eDriverCommandLine, MissingLogAfterTheLayerLine)
{
    struct Case {
        const char* program;
        std::vector<std::string> args;
        // The layer is converted as atoi does it: "12abc" gives 12, " +7" gives 7 and "0031" gives
        // 31, because leading zeros do not make the number octal.
        int layer;  // as atoi converts the first argument
    };
    const Case cases[] = {
        {"sinostream", {"0", "0"}, 0},
        {"sinolarge", {"0"}, 0},
        {"sinoblock", {"0"}, 0},
        {"sinoblock", {"12abc"}, 12},
        {"sinoblock", {" +7"}, 7},
        {"sinoblock", {"0031"}, 31},
        {"sinoblock", {"12", "p"}, 12},
        {"sinoblock", {"5", "p", "mydark.img"}, 5},
    };
    // One empty directory serves every case, because each run stops at the missing log and writes
    // nothing.
    e2e::ScanDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        ExpectRun(dir.Run(c.program, c.args), LayerLine(c.program, c.layer) + "cannot open output.log \n",
                  LogFailure(c.program, -10) + e2e::LogMissingAdvice(), 1);
    }
}

// The layer reaches every program's dark read: a dark image without rows makes
// the reader name the layer, and the per-call readers return it plus one.
TEST(E2eDriverCommandLine, LayerIsConvertedLikeAtoi)
{
    struct Case {
        const char* text;
        int layer;
    };
    // atoi skips leading white space, so "\t3" gives 3. It stops at the first non-digit, so "0x5"
    // gives 0 and is not read as hexadecimal.
    const Case cases[] = {{"12abc", 12}, {" +7", 7}, {"\t3", 3}, {"0x5", 0}};
    e2e::ScanDir dir;
    dir.WriteLog(kScanLog);
    WritePlainSeries(dir);
    // The dark image has zero rows, so every parsed layer lies past its end and the error message
    // echoes that layer.
    dir.WriteImage("dark.img", scanwriter::UniformImage(kWidth, 0, 0));
    for (const Program& p : kPrograms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + " '" + c.text + "'");
            const bool block = IsBlock(p.name);
            // sinoblock identifies the dark image by its slot, which is the total (8). The other
            // programs name the file.
            const std::string ident = block ? std::to_string(kTotal) : "dark.img";
            // The per-call readers return the layer plus one, so "12abc" yields code 13.
            // sinoblock's table reader always returns -7 for a row past the end.
            const std::string err =
                Counts(3, 3, kTotal) +
                Format(" Error reading %s at %d (0)\nFile name = %s\n", ident.c_str(), c.layer,
                       ident.c_str()) +
                Format("something wrong in dark file (%d)\n", block ? -7 : c.layer + 1) +
                e2e::DarkAdvice(p.name, "dark.img", e2e::PastEnd(0, c.layer));
            // The expected stdout is sinoblock's layer line or nothing, and the status is 1.
            ExpectRun(dir.Run(p.name, LayerArgs(p.name, c.text)), LayerLine(p.name, c.layer), err, 1);
        }
    }
}

// The directory has no output.log, so the empty stdout proves the negative layer is refused before
// the log is opened.
TEST(E2eDriverCommandLine, NegativeLayerIsRefusedBeforeTheLog)
{
    struct Case {
        const char* text;
        int layer;
    };
    // " -3" and "-2x" go through the same atoi-style conversion, giving -3 and -2, and each is
    // refused by its value.
    const Case cases[] = {{"-1", -1}, {" -3", -3}, {"-2x", -2}};
    // No output.log: a program that read it would say so on stdout.
    e2e::ScanDir dir;
    for (const Program& p : kPrograms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + " '" + c.text + "'");
            ExpectRun(dir.Run(p.name, LayerArgs(p.name, c.text)), "",
                      Format("layer %d is negative: detector rows are counted from 0\n", c.layer), 1);
        }
    }
}

// Only the two programs that take a head and a dark name are tested. A name of 256 characters is
// refused with its length before anything is read.
TEST(E2eDriverCommandLine, NamesLongerThan255CharactersAreRefused)
{
    const std::string long_head(256, 'h');
    const std::string long_dark(256, 'd');
    e2e::ScanDir dir;
    dir.WriteLog(kScanLog);
    // Each name is checked on its own: first a long head with the default dark, then a normal head
    // with a long dark.
    for (const char* program : {"sinoblock", "sinolarge"}) {
        SCOPED_TRACE(program);
        ExpectRun(dir.Run(program, {"0", long_head}), "",
                  "head '" + long_head + "' is too long: 256 characters, at most 255\n", 1);
        ExpectRun(dir.Run(program, {"0", "q", long_dark}), "",
                  "dark '" + long_dark + "' is too long: 256 characters, at most 255\n", 1);
    }
}

// 255 characters are kept whole: the name reaches the file system (a head of
// 255 makes an image name too long to open) or a message.
TEST(E2eDriverCommandLine, NamesOf255CharactersAreUsedWhole)
{
    // A 255-character head makes image names of 262 characters ("001.img" is appended). That is
    // past Linux's 255-byte limit on a file name, so opening fails with "File name too long"
    // rather than the name being cut.
    const std::string head(255, 'h');
    const std::string dark(255, 'd');
    const std::string first_image = head + "001.img";
    {
        SCOPED_TRACE("sinoblock head");
        e2e::ScanDir dir;
        dir.WriteLog(kScanLog);
        // No images are written here, but the failure is still the name length, because the file
        // system refuses the name before looking it up.
        ExpectRun(dir.Run("sinoblock", {"0", head}),
                  "layer = 0, \ncannot open " + first_image + " for input\n",
                  Counts(3, 3, kTotal) + "cannot open hipic (-10)\n" +
                      e2e::TableOpenAdvice(first_image, e2e::CannotOpen("File name too long"),
                                           kTotal, "dark.img"),
                  1);
    }
    {
        SCOPED_TRACE("sinolarge head");
        e2e::ScanDir dir;
        dir.WriteLog(kScanLog);
        dir.WriteImage("dark.img", scanwriter::UniformImage(kWidth, kRows, 100));
        // sinolarge reads the dark image first and only meets the long image name in its walk.
        // That failure gives status 255 and a stdout line with no final newline.
        ExpectRun(dir.Run("sinolarge", {"0", head}),
                  "can not open " + first_image +
                      " for input\nsomething wrong -- return value is -10(II01)",
                  Counts(3, 3, kTotal) + e2e::WalkAdvice("sinolarge", first_image,
                                                         e2e::CannotOpen("File name too long"), 0),
                  255);
    }
    {
        SCOPED_TRACE("sinoblock dark");
        e2e::ScanDir dir;
        dir.WriteLog(kScanLog);
        WritePlainSeries(dir);
        dir.WriteImage("dark.img", scanwriter::UniformImage(kWidth, kRows, 100));
        // A dark name of 255 characters is a legal length, so the error is the plain absence of
        // the file, and the name appears whole in both messages.
        ExpectRun(dir.Run("sinoblock", {"0", "q", dark}),
                  "layer = 0, \ncannot open " + dark + " for input\n",
                  Counts(3, 3, kTotal) + "cannot open hipic (-10)\n" +
                      e2e::TableOpenAdvice(dark, e2e::CannotOpen("No such file or directory"),
                                           kTotal, dark),
                  1);
    }
    {
        SCOPED_TRACE("sinolarge dark");
        e2e::ScanDir dir;
        dir.WriteLog(kScanLog);
        // The dark file is written under its full 255-character name but with a wrong magic. The
        // message naming it whole shows the name reached the reader uncut.
        HipicImage bad = scanwriter::UniformImage(kWidth, kRows, 100);
        bad.magic[0] = 'M';
        bad.magic[1] = 'I';
        dir.WriteImage(dark, bad);
        ExpectRun(dir.Run("sinolarge", {"0", "q", dark}), "",
                  Counts(3, 3, kTotal) + "This is not HiPIc image file.\nFile name = " + dark +
                      "\nsomething wrong in dark file (-11)\n",
                  1);
    }
}

// ------------------------------------------------------------------ scan log

// Logs that are read: the counts line, then the run stops at the first file
// that is missing (the directory holds output.log only).
TEST(E2eDriverScanLog, AcceptedLogsPrintTheCounts)
{
    // The mask chooses which programs accept the log. nshot, ni0 and total are the numbers the
    // counts line must show.
    struct Case {
        const char* label;
        std::string log;
        int mask;
        int nshot;
        int ni0;
        int total;
    };
    // An I0 image, a shot and an I0 image give nshot 1 and NI0 2, and the last image 3 plus two
    // gives total 5.
    const std::string three = "1 1.0 0.5 0\n2 2.0 0.5 1\n3 3.0 0.5 0\n";
    // An empty log gives total 2, as if the last image were 0. Records stop at a blank line or a
    // one-digit line, so the later "9" line is not counted. A flag of 3 counts as a shot like 1.
    // Only sinostream accepts a shot after the last I0 image.
    const Case cases[] = {
        {"empty log", "", kAll, 0, 0, 2},
        {"last line without newline", "1 1.0 0.5 0\n2 2.0 0.5 1\n3 3.0 0.5 0", kAll, 1, 2, 5},
        {"blank line ends the records", three + "\n9 9.0 0.5 1\n", kAll, 1, 2, 5},
        {"one digit and newline ends the records", three + "7\n9 9.0 0.5 1\n", kAll, 1, 2, 5},
        {"CR LF lines", "1 1.0 0.5 0\r\n2 2.0 0.5 1\r\n3 3.0 0.5 0\r\n", kAll, 1, 2, 5},
        {"CR LF digit line ends the records",
         "1 1.0 0.5 0\r\n2 2.0 0.5 1\r\n3 3.0 0.5 0\r\n7\r\n9 9.0 0.5 1\r\n", kAll, 1, 2, 5},
        {"CR LF blank line ends the records",
         "1 1.0 0.5 0\r\n2 2.0 0.5 1\r\n3 3.0 0.5 0\r\n\r\n9 9.0 0.5 1\r\n", kAll, 1, 2, 5},
        {"white space, signs and exponents", "  1 1e0 -5e-1 0\n\t2 +2.0 0.5 3\n3 3.0 0.5 0\n", kAll,
         1, 2, 5},
        {"total 999 keeps three digits", "997 1.0 0.5 0\n", kAll, 0, 1, 999},
        {"total 1000 takes four digits", "998 1.0 0.5 0\n", kAll, 0, 1, 1000},
        {"total 9000 is the limit", "8998 1.0 0.5 0\n", kAll, 0, 1, 9000},
        {"total 9001 within the large limit", "8999 1.0 0.5 0\n", kLarge, 0, 1, 9001},
        {"total 30010 is the large limit", "30008 1.0 0.5 0\n", kLarge, 0, 1, 30010},
        {"8999 data lines", Repeat("1 1.0 0.5 0\n", 8999), kAll, 0, 8999, 3},
        {"30009 data lines", Repeat("1 1.0 0.5 0\n", 30009), kLarge, 0, 30009, 3},
        {"shot after the last I0 image", three + "4 4.0 0.5 1\n", kStream, 2, 2, 6},
    };
    for (const Case& c : cases) {
        for (const Program& p : kPrograms) {
            // A case whose mask lacks the program's bit is skipped, not run expecting failure. The
            // refusals live in the next test.
            if (!(c.mask & p.bit)) {
                continue;
            }
            SCOPED_TRACE(std::string(p.name) + ": " + c.label);
            e2e::ScanDir dir;
            // The directory holds only output.log, so each accepted log leads to the first open:
            // sinoblock's first image, or the others' dark image.
            dir.WriteText("output.log", c.log);
            const auto r = dir.Run(p.name, LayerArgs(p.name, "0"));
            const std::string missing = e2e::CannotOpen("No such file or directory");
            if (IsBlock(p.name)) {
                // A total of 1000 or more switches sinoblock's image names to four digits, so the
                // first name depends on the case's total.
                const std::string first = scanwriter::ImageName("q", 1, c.total >= 1000);
                ExpectRun(r, "layer = 0, \ncannot open " + first + " for input\n",
                          Counts(c.nshot, c.ni0, c.total) + "cannot open hipic (-10)\n" +
                              e2e::TableOpenAdvice(first, missing, c.total, "dark.img"),
                          1);
            } else {
                // sinostream and sinolarge open the dark image before any image, so their first
                // failure is always dark.img.
                ExpectRun(r, "can not open dark.img for input\n",
                          Counts(c.nshot, c.ni0, c.total) + "something wrong in dark file (-10)\n" +
                              e2e::DarkAdvice(p.name, "dark.img", missing),
                          1);
            }
        }
    }
}

// Logs that are refused: the message ('@' stands for the program), then the
// driver's failure line with the code, nothing else.
TEST(E2eDriverScanLog, RefusedLogsEndTheRunWithTheirCode)
{
    struct Case {
        const char* label;
        std::string log;
        int mask;
        std::string message;
        int code;
    };
    const std::string heading_message =
        "output.log line 1: cannot read image number, two reals and flag from "
        "\"number coord second flag\"\n";
    // The total is computed in 16 bits as the last image plus two. So 32766 wraps to -32768, and
    // 40000 is kept as -25536, giving a total of -25534.
    const std::string too_small = "output.log: the last image number is %d, so total is %d; "
                                  "a scan needs a total of at least 2\n";
    // The codes are 1 for a total over the program's limit, 3 for a line that does not parse, 4
    // for too many data lines, 5 for a total below 2 and 6 for a shot count that disagrees with
    // the I0 brackets. In the code 6 example, I0 images 1 and 4 enclose images 2 and 3, which is 2
    // projections against 3 listed shots.
    const Case cases[] = {
        {"total 9001", "8999 1.0 0.5 0\n", kStream | kBlock,
         Counts(0, 1, 9001) + "Too many projections!", 1},
        {"total 30011", "30009 1.0 0.5 0\n", kLarge, Counts(0, 1, 30011) + "Too many projections!",
         1},
        {"9000 data lines", Repeat("1 1.0 0.5 0\n", 9000), kStream | kBlock,
         "output.log line 9000: more than 8999 data lines; @ takes at most 8999\n", 4},
        {"30010 data lines", Repeat("1 1.0 0.5 0\n", 30010), kLarge,
         "output.log line 30010: more than 30009 data lines; @ takes at most 30009\n", 4},
        {"heading line", "number coord second flag\n1 1.0 0.5 0\n", kAll, heading_message, 3},
        {"CR LF heading line", "number coord second flag\r\n1 1.0 0.5 0\r\n", kAll,
         heading_message, 3},
        {"two characters and newline", "1 1.0 0.5 0\n77\n", kAll,
         "output.log line 2: cannot read image number, two reals and flag from \"77\"\n", 3},
        {"two fields", "1 1.0 0.5 0\n2 2.0 0.5 1\n3 2.5\n", kAll,
         "output.log line 3: cannot read image number, two reals and flag from \"3 2.5\"\n", 3},
        {"flag not a number", "1 1.0 0.5 x\n", kAll,
         "output.log line 1: cannot read image number, two reals and flag from \"1 1.0 0.5 x\"\n",
         3},
        {"last image -1", "-1 1.0 0.5 0\n", kAll, Counts(0, 1, 1) + Format(too_small.c_str(), -1, 1),
         5},
        {"last image -5", "-5 1.0 0.5 0\n", kAll,
         Counts(0, 1, -3) + Format(too_small.c_str(), -5, -3), 5},
        {"last image 32766", "32766 1.0 0.5 0\n", kAll,
         Counts(0, 1, -32768) + Format(too_small.c_str(), 32766, -32768), 5},
        {"last image 40000 kept to 16 bits", "40000 1.0 0.5 0\n", kAll,
         Counts(0, 1, -25534) + Format(too_small.c_str(), -25536, -25534), 5},
        {"shot after the last I0 image",
         "1 1.0 0.5 0\n2 2.0 0.5 1\n3 3.0 0.5 1\n4 4.0 0.5 0\n5 5.0 0.5 1\n", kNotStream,
         Counts(3, 2, 7) +
             "output.log: the images between the I0 images make 2 projections, but the log "
             "lists 3 shots\n",
         6},
        {"I0 images without shot lines", "1 1.0 0.5 0\n4 4.0 0.5 0\n", kNotStream,
         Counts(0, 2, 6) +
             "output.log: the images between the I0 images make 2 projections, but the log "
             "lists 0 shots\n",
         6},
    };
    for (const Case& c : cases) {
        for (const Program& p : kPrograms) {
            if (!(c.mask & p.bit)) {
                continue;
            }
            SCOPED_TRACE(std::string(p.name) + ": " + c.label);
            e2e::ScanDir dir;
            dir.WriteText("output.log", c.log);
            // A series past the limit is told which program takes it.
            std::string advice;
            // Only the limit refusal adds advice. It gives sinolarge's limit of 30010 or the
            // others' 9000, and the smaller programs also point to sinolarge.
            if (c.code == 1) {
                const bool large = p.bit == kLarge;
                advice = Format("output.log: a series of %d images is more than %s takes (%d)\n",
                                large ? 30011 : 9001, p.name, large ? 30010 : 9000) +
                         (large ? "" : "sinolarge takes series of up to 30010 images.\n");
            }
            // sinoblock's layer line still comes first, because it is printed before the log is
            // read. The '@' in a message, such as "@ takes at most 8999", becomes the program
            // name.
            ExpectRun(dir.Run(p.name, LayerArgs(p.name, "0")), LayerLine(p.name, 0),
                      Fill(c.message, p.name) + LogFailure(p.name, c.code) + advice, 1);
        }
    }
}

// ------------------------------------------------- series opening, dark row

TEST(E2eDriverDarkRow, MissingFilesBeforeTheWalk)
{
    struct Case {
        const char* label;
        const char* program;
        std::vector<std::string> args;
        bool series;    // images 1..total written
        int skip;       // image left out of the series
        bool default_dark;  // dark.img written
        std::string out;
        std::string err_tail;
    };
    // sinoblock opens the whole series before the dark image, so its missing-dark cases need the
    // series. sinostream and sinolarge open the dark image first and need no images.
    const Case cases[] = {
        {"image 5 missing", "sinoblock", {"0"}, true, 5, false,
         "layer = 0, \ncannot open q005.img for input\n", "cannot open hipic (-10)\n"},
        {"dark missing", "sinoblock", {"0"}, true, 0, false,
         "layer = 0, \ncannot open dark.img for input\n", "cannot open hipic (-10)\n"},
        {"named dark missing", "sinoblock", {"0", "q", "mydark.img"}, true, 0, true,
         "layer = 0, \ncannot open mydark.img for input\n", "cannot open hipic (-10)\n"},
        // No image exists: these two open none before the dark image.
        {"dark missing", "sinostream", {"0", "0"}, false, 0, false,
         "can not open dark.img for input\n", "something wrong in dark file (-10)\n"},
        {"dark missing", "sinolarge", {"0"}, false, 0, false, "can not open dark.img for input\n",
         "something wrong in dark file (-10)\n"},
        {"named dark missing", "sinolarge", {"0", "q", "mydark.img"}, false, 0, true,
         "can not open mydark.img for input\n", "something wrong in dark file (-10)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + ": " + c.label);
        e2e::ScanDir dir;
        dir.WriteLog(kScanLog);
        if (c.series) {
            WritePlainSeries(dir, "q", c.skip);
        }
        if (c.default_dark) {
            dir.WriteImage("dark.img", scanwriter::UniformImage(kWidth, kRows, 100));
        }
        // The name expected in the advice is the skipped q005.img, else the dark argument when one
        // is given, else dark.img.
        const std::string missing_name = c.skip ? "q005.img" : c.args.size() > 2 ? c.args[2] : "dark.img";
        const std::string missing = e2e::CannotOpen("No such file or directory");
        // sinoblock's advice also carries the total and the dark name it was asked for. The
        // others' advice names the program and the missing dark file.
        const std::string advice =
            IsBlock(c.program)
                ? e2e::TableOpenAdvice(missing_name, missing, kTotal,
                                       c.args.size() > 2 ? c.args[2] : "dark.img")
                : e2e::DarkAdvice(c.program, missing_name, missing);
        // Every case gets past the log, so the counts line for the standard scan (3, 3, 8) always
        // precedes the failure lines.
        ExpectRun(dir.Run(c.program, c.args), c.out, Counts(3, 3, kTotal) + c.err_tail + advice, 1);
    }
}

// This encodes a zero-row image and resizes it to the given length. Both lengths used below (10
// and 63) end inside the header, as the expected "EOF in @ (header)" shows.
std::vector<uint8_t> HeaderOnly(size_t bytes)
{
    std::vector<uint8_t> data = scanwriter::EncodeHipic(scanwriter::UniformImage(kWidth, 0, 0));
    data.resize(bytes);
    return data;
}

// This drops `cut` bytes from the end of the encoding. The cut must not exceed the encoded size,
// or the size_t subtraction wraps.
std::vector<uint8_t> Encoded(HipicImage image, size_t cut = 0)
{
    std::vector<uint8_t> data = scanwriter::EncodeHipic(image);
    data.resize(data.size() - cut);
    return data;
}

// Only the first two magic bytes change, so the rest of the file stays a valid image of 12 by 4 at
// level 100.
HipicImage WithMagic(char a, char b)
{
    HipicImage image = scanwriter::UniformImage(kWidth, kRows, 100);
    image.magic[0] = a;
    image.magic[1] = b;
    return image;
}

// The header fields are set apart from the real comment and pixel data, so a header can claim a
// width or comment length the file does not hold.
HipicImage WithHeader(int16_t width, int16_t comment_length, const std::string& comment)
{
    HipicImage image = scanwriter::UniformImage(kWidth, kRows, 100);
    image.comment = comment;
    image.header_width = width;
    image.header_comment_length = comment_length;
    return image;
}

// Each reader failure on the dark image: the reader's messages ('@' is the
// file name, or sinoblock's slot, which for the dark image is total), then the
// driver's line with the reader's code. Only sinoblock needs the series.
TEST(E2eDriverDarkRow, ReaderFailuresOnTheDarkImage)
{
    // by_name_code and by_slot_code are the codes the driver reports for the two reader kinds.
    // rows is left at -1 unless the layer lies past the file's rows, and only then is dark advice
    // expected.
    struct Case {
        const char* label;
        std::vector<uint8_t> dark;
        int layer;
        std::string message;
        int by_name_code;  // sinostream, sinolarge
        int by_slot_code;  // sinoblock
        int rows = -1;     // rows the file holds when the layer lies past them
    };
    // In "comment shorter", cutting 2*12*4 = 96 bytes removes all 16-bit pixel data, so the file
    // ends 3 bytes into a comment said to be 40 long. In "last row cut short", row 3 loses 3 of
    // its 24 bytes, leaving 21, which is 10 whole pixels: hence "(10)".
    const Case cases[] = {
        {"10-byte file", HeaderOnly(10), 0, "EOF in @ (header)\n", -1, -2},
        {"63-byte header", HeaderOnly(63), 0, "EOF in @ (header)\n", -1, -2},
        {"magic MI", Encoded(WithMagic('M', 'I')), 0,
         "This is not HiPIc image file.\nFile name = @\n", -11, -3},
        {"magic im", Encoded(WithMagic('i', 'm')), 0,
         "This is not HiPIc image file.\nFile name = @\n", -11, -3},
        {"comment shorter than its length", Encoded(WithHeader(kWidth, 40, "abc"), 2 * kWidth * kRows),
         0, "EOF found (comment)\nFile name = @\n", -13, -5},
        {"row past the end", Encoded(scanwriter::UniformImage(kWidth, kRows, 100)), 4,
         " Error reading @ at 4 (0)\nFile name = @\n", 5, -7, 4},
        {"last row cut short", Encoded(scanwriter::UniformImage(kWidth, kRows, 100), 3), 3,
         " Error reading @ at 3 (10)\nFile name = @\n", 4, -7, 3},
        {"comment moves the row past the end",
         Encoded(WithHeader(kWidth, 2 * kWidth, std::string(2 * kWidth, 'c')), 2 * kWidth), 3,
         " Error reading @ at 3 (0)\nFile name = @\n", 4, -7, 3},
        {"width 5002", Encoded(WithHeader(5002, 0, "")), 0,
         "Bad row width 5002 in the header (0 to 5001 allowed).\nFile name = @\n", -14, -8},
        {"width -1", Encoded(WithHeader(-1, 0, "")), 0,
         "Bad row width -1 in the header (0 to 5001 allowed).\nFile name = @\n", -14, -8},
        {"comment length -1", Encoded(WithHeader(kWidth, -1, "")), 0,
         "Bad comment length -1 in the header.\nFile name = @\n", -15, -9},
    };
    // Every failure is run on all three programs, because the dark read is common to them. Only
    // the identifier and the code differ by reader.
    for (const Case& c : cases) {
        for (const Program& p : kPrograms) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.label);
            const bool block = IsBlock(p.name);
            e2e::ScanDir dir;
            dir.WriteLog(kScanLog);
            // sinoblock opens the series first, so without it the run would stop at image 1 before
            // reaching the dark image.
            if (block) {
                WritePlainSeries(dir);
            }
            dir.WriteBytes("dark.img", c.dark);
            const std::string ident = block ? std::to_string(kTotal) : "dark.img";
            // The layer is passed as text so the atoi conversion matches the case's layer, and
            // sinoblock's layer line is expected with it.
            ExpectRun(dir.Run(p.name, LayerArgs(p.name, std::to_string(c.layer))),
                      LayerLine(p.name, c.layer),
                      Counts(3, 3, kTotal) + Fill(c.message, ident) +
                          Format("something wrong in dark file (%d)\n",
                                 block ? c.by_slot_code : c.by_name_code) +
                          (c.rows < 0 ? ""
                                      : e2e::DarkAdvice(p.name, "dark.img", e2e::PastEnd(c.rows, c.layer))),
                      1);
        }
    }
}

// A dark row of 5001 pixels is read; the first image of the walk, 12 wide,
// then ends the run on the width it does not share.
TEST(E2eDriverDarkRow, DarkWidthAtTheLimitIsRead)
{
    // The dark row of 5001 pixels is accepted, since 5001 is the top of the allowed width range.
    // The first image is only 12 wide, so the walk ends with code -20, status 255 and a stdout
    // line with no final newline.
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        e2e::ScanDir dir;
        dir.WriteLog(kScanLog);
        WritePlainSeries(dir);
        dir.WriteImage("dark.img", scanwriter::UniformImage(5001, 1, 100));
        ExpectRun(dir.Run(p.name, LayerArgs(p.name, "0")),
                  LayerLine(p.name, 0) + "something wrong -- return value is -20(II01)",
                  Counts(3, 3, kTotal) + "Image q001.img is 12 pixels wide, the dark image 5001.\n",
                  255);
    }
}

// ------------------------------------------------------------ complete runs

// The tiny scan's detector row (at `layer`; every other row is 7, so a wrong
// row read turns every shot black). Dark 100, I0 images 1124, so every I0
// value is 1024 over the dark; a shot pixel lies 1024 >> m over it and its
// attenuation is m ln 2.
constexpr uint16_t kDark = 100;
// Each entry m gives a pixel of 100 + (1024 >> m), so its attenuation is m ln 2. For example, m =
// 5 gives 132 and ln 32.
constexpr int kShotA[kWidth] = {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 1};  // image 2
constexpr int kShotB[kWidth] = {1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1};  // image 5
// Pixel 5 of image 3 equals the dark, so its signal over the dark is 0 and the programs flag that
// shot as black. The row's other pixels are 612, that is 100 + 512.
constexpr int kBlackPixel = 5;                                          // image 3: equals the dark

// When mirrored, pixel i takes the shift of pixel 11 - i. Image 8 is this mirror of image 2, so
// the two profiles match each other reversed.
std::vector<uint16_t> ShotRow(const int* m, bool mirrored)
{
    std::vector<uint16_t> row(kWidth);
    for (int i = 0; i < kWidth; ++i) {
        const int shift = m[mirrored ? kWidth - 1 - i : i];
        row[i] = static_cast<uint16_t>(kDark + (1024 >> shift));
    }
    return row;
}

// Images 1, 4, 6, 7 open beam; 2, 3, 5 shots (3 black); 8 the mirror of 2, so
// that the mirrored profiles of images 1, 2 and 7, 8 match at shift 0.
void WriteTinyScan(const e2e::ScanDir& dir, const std::string& head, const std::string& dark,
                   int layer, const std::string& eol)
{
    // The end-of-line string is passed through to output.log, so the CR LF cases exercise the log
    // reader on a full run.
    dir.WriteLog(kScanLog, eol);
    // Every image starts at level 7, below the dark of 100, with only the chosen layer row set. A
    // wrong row read therefore gives no signal over the dark.
    auto image = [&](const std::vector<uint16_t>& row) {
        HipicImage im = scanwriter::UniformImage(kWidth, kRows, 7);
        im.comment = "tiny scan";
        scanwriter::SetRow(im, layer, row);
        return im;
    };
    const std::vector<uint16_t> open(kWidth, kDark + 1024);
    std::vector<uint16_t> black(kWidth, kDark + 512);
    black[kBlackPixel] = kDark;
    // rows[n - 1] is image n: images 1, 4, 6 and 7 are open, 2 and 5 are shots, 3 is black and 8
    // is image 2 mirrored.
    const std::vector<uint16_t> rows[kTotal] = {open, ShotRow(kShotA, false), black, open,
                                                ShotRow(kShotB, false), open, open,
                                                ShotRow(kShotA, true)};
    for (int n = 1; n <= kTotal; ++n) {
        dir.WriteImage(scanwriter::ImageName(head, n, false), image(rows[n - 1]));
    }
    // The dark image uses the same layout, so its row at the layer reads 100 while its other rows
    // read 7.
    dir.WriteImage(dark, image(std::vector<uint16_t>(kWidth, kDark)));
}

// The expected sinogram rows in projection order, with the mean and standard deviation of the row
// totals that the programs print and store.
struct Outcome {
    std::vector<std::vector<double>> sinogram;
    double mean;
    double sd;
};

// The rows and statistics as the programs define them: attenuation ln(I0/(P-D));
// the baseline (mean of the ten first and ten last values) removed except in
// sinolarge; sinostream writes black and blanked rows as zeros, the others
// write the mean good row for a black row; the sums divided by nshot (3).
Outcome ExpectedOutcome(const std::string& program, int blackarea)
{
    const bool stream = program == "sinostream";
    const bool large = program == "sinolarge";
    // The null entry is the black image 3, which lies between the shots 2 and 5. It is left out of
    // the sums and filled in after the loop for every program but sinostream.
    const int* shots[3] = {kShotA, nullptr, kShotB};
    Outcome o;
    o.sinogram.assign(3, std::vector<double>(kWidth, 0.0));
    double sum = 0.0;
    double sum2 = 0.0;
    for (int r = 0; r < 3; ++r) {
        if (!shots[r]) {
            continue;
        }
        std::vector<double> v(kWidth);
        for (int i = 0; i < kWidth; ++i) {
            // Since P - D is 1024 >> m and I0 - D is 1024, each value is m ln 2.
            v[i] = std::log(1024.0 / static_cast<double>(1024 >> shots[r][i]));
        }
        // With 12 pixels, the first ten (indices 0 to 9) and the last ten (indices 2 to 11)
        // overlap. For kShotB each set sums to 14 ln 2, so the baseline is 28 ln 2 / 20 = 1.4 ln
        // 2.
        if (!large) {
            double edges = 0.0;
            for (int k = 0; k < 10; ++k) {
                edges += v[k] + v[kWidth - 10 + k];
            }
            for (double& x : v) {
                x -= edges / 20.0;
            }
        }
        // sinostream zeroes the first blackarea rows after the baseline step. With blackarea 1,
        // shot A's row becomes zeros and its total adds 0.
        if (stream && r < blackarea) {
            v.assign(kWidth, 0.0);
        }
        double ta = 0.0;
        for (double x : v) {
            ta += x;
        }
        sum += ta;
        sum2 += ta * ta;
        o.sinogram[r] = v;
    }
    // The other programs replace the black row with the mean of its neighbours, 0 and 2. Row 1
    // still adds nothing to the sums.
    if (!stream) {
        for (int i = 0; i < kWidth; ++i) {
            o.sinogram[1][i] = (o.sinogram[0][i] + o.sinogram[2][i]) / 2.0;
        }
    }
    // Both statistics divide by nshot (3) although at most two rows were added. The deviation is
    // the population form, sqrt(E[x^2] - mean^2).
    o.mean = sum / 3.0;
    o.sd = std::sqrt(sum2 / 3.0 - o.mean * o.mean);
    return o;
}

TEST(E2eDriverRun, CompleteRunsOnATinyScan)
{
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string head;
        std::string dark;
        int layer;
        int blackarea;
        const char* eol;
    };
    // A 100-character head is within the 255 limit, and its image names (107 characters) are short
    // enough to open.
    const std::string head100(100, 'x');
    // "1st" is read by atoi as blackarea 1 and " +2" as layer 2. In the sinoblock case "d" is a
    // dark name with no extension.
    const Case cases[] = {
        {"sinostream", {"1", "0"}, "q", "dark.img", 1, 0, "\n"},
        {"sinostream", {"1", "0"}, "q", "dark.img", 1, 0, "\r\n"},
        {"sinostream", {"2", "1st"}, "q", "dark.img", 2, 1, "\n"},
        {"sinoblock", {"1"}, "q", "dark.img", 1, 0, "\n"},
        {"sinoblock", {"1"}, "q", "dark.img", 1, 0, "\r\n"},
        {"sinoblock", {"3", "p", "mydark.img"}, "p", "mydark.img", 3, 0, "\n"},
        {"sinoblock", {"2", "p"}, "p", "dark.img", 2, 0, "\n"},
        {"sinoblock", {"0", "abc"}, "abc", "dark.img", 0, 0, "\n"},
        {"sinoblock", {" +2", head100, "d"}, head100, "d", 2, 0, "\n"},
        {"sinolarge", {"1"}, "q", "dark.img", 1, 0, "\n"},
        {"sinolarge", {"1"}, "q", "dark.img", 1, 0, "\r\n"},
        {"sinolarge", {"3", "p", "mydark.img"}, "p", "mydark.img", 3, 0, "\n"},
        {"sinolarge", {"2", "abc", "dark-frame.img"}, "abc", "dark-frame.img", 2, 0, "\n"},
        {"sinolarge", {"0", head100}, head100, "dark.img", 0, 0, "\n"},
    };
    // The storing time varies from run to run, so only the shape of its line is checked: seconds
    // with six decimals.
    const std::regex timing(R"( Store Sinogram \t[0-9]+\.[0-9]{6} / sec\n)");
    for (const Case& c : cases) {
        const std::string program = c.program;
        SCOPED_TRACE(program + " layer " + std::to_string(c.layer) + " head " + c.head.substr(0, 8) +
                     " dark " + c.dark + (std::string(c.eol) == "\n" ? " LF" : " CR LF"));
        e2e::ScanDir dir;
        WriteTinyScan(dir, c.head, c.dark, c.layer, c.eol);
        const auto r = dir.Run(program, c.args);
        const Outcome expected = ExpectedOutcome(program, c.blackarea);

        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, 0);
        // Image 3 is named in a warning whose text differs between sinostream and the other two
        // programs.
        const std::string warning = program == "sinostream" ? "  @\tare are\n" : "  @\t black\n";
        EXPECT_EQ(r.out, LayerLine(program, c.layer) + "Warning \t" +
                             Fill(warning, scanwriter::ImageName(c.head, 3, false)));
        // Format applies the same %lf conversions the programs print with, so the statistics lines
        // must match to every digit.
        const std::string head_lines =
            Counts(3, 3, kTotal) +
            Format(" TA mean\t%lf\tTASD\t%lf\n", expected.mean, expected.sd) +
            Format(" TASD/TA mean\t%lf\n", expected.sd / expected.mean);
        ASSERT_GE(r.err.size(), head_lines.size()) << r.err;
        EXPECT_EQ(r.err.substr(0, head_lines.size()), head_lines);
        EXPECT_TRUE(std::regex_match(r.err.substr(head_lines.size()), timing)) << r.err;

        // The stored centre is 12 * 0.5 = 6.0 for sinostream and (12 - 1) * 0.5 = 5.5 for the
        // others.
        const double centre = program == "sinostream" ? kWidth * 0.5 : (kWidth - 1) * 0.5;
        // sino.tmp holds the width, the row count (nshot 3), the layer as four digits, the centre
        // and then the mean and deviation, one value per line.
        EXPECT_EQ(dir.ReadText("sino.tmp").value_or("(none)"),
                  Format("%d\n%d\n%04d\n%f\n%lf\n%lf\n", kWidth, 3, c.layer, centre, expected.mean,
                         expected.sd));
        // The sinogram file is named from the four-digit layer, for example s0001.sin. It holds
        // raw doubles, 3 rows of 12 at 8 bytes each, which is 288 bytes.
        const auto bytes = dir.Read(Format("s%04d.sin", c.layer));
        ASSERT_TRUE(bytes.has_value());
        ASSERT_EQ(bytes->size(), static_cast<size_t>(3 * kWidth * 8));
        const std::vector<double> values = e2e::BytesToDoubles(*bytes);
        for (int row = 0; row < 3; ++row) {
            for (int i = 0; i < kWidth; ++i) {
                // A tolerance of 1e-12 allows for floating-point order, while still catching a
                // wrong row, a wrong baseline or a shifted pixel.
                EXPECT_NEAR(values[row * kWidth + i], expected.sinogram[row][i], 1e-12)
                    << "row " << row << " pixel " << i;
            }
        }
    }
}

}  // namespace
