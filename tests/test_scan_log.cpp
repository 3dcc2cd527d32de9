// ReadScanLog and the catalog it fills: where the records end, which lines are
// refused, 16-bit image numbers, each program's limits and the walk check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e_harness.h"
#include "core/scan_log.h"

namespace {

// Every reading test loops over these three editions, so each program's reader is checked against
// the same log text.
const EditionId kAllEditions[] = {EditionId::kStream, EditionId::kBlock, EditionId::kLarge};

// The return code of one ReadScanLogFrom call, together with everything that call printed to
// standard output and to standard error.
struct LogOutcome {
    int result = 0;
    std::string out;
    std::string err;
};

// Builds the counts line the reader is expected to print on standard error, with a space before
// and after. For example, CountsLine(4, 3, 9) gives " nshot = 4, NI0 = 3, total = 9 \n".
std::string CountsLine(int nshot, int ni0, int total)
{
    return " nshot = " + std::to_string(nshot) + ", NI0 = " + std::to_string(ni0) +
           ", total = " + std::to_string(total) + " \n";
}

// Builds the expected standard-error text for a refused line. `line` counts from 1, and `text` is
// the line without its CR or LF.
std::string BadLineMessage(int line, const std::string& text)
{
    return "output.log line " + std::to_string(line) +
           ": cannot read image number, two reals and flag from \"" + text + "\"\n";
}

// Images first..last, one line each with coordinate n + 0.5; the first and the
// last are I0 images and the ones between are shots, so the walk agrees with
// the shot count.
std::string SeriesLog(int first, int last)
{
    std::string text;
    for (int n = first; n <= last; ++n) {
        // Worked: SeriesLog(1, 4) gives "1 1.5 0.0 0", "2 2.5 0.0 1", "3 3.5 0.0 1" and "4 4.5 0.0
        // 0". That is 2 shots and I0 images 1 and 4, whose walk also gives 2.
        const int flag = (n == first || n == last) ? 0 : 1;
        text += std::to_string(n) + " " + std::to_string(n) + ".5 0.0 " + std::to_string(flag) + "\n";
    }
    return text;
}

// Each read writes into the scratch directory held by dir_ and replaces run_. Catalog() and
// I0List() therefore always show the state left by the most recent ReadText or ReadPath.
class ScanLogTest : public testing::Test {
protected:
    LogOutcome ReadText(EditionId id, const std::string& text)
    {
        // output.log is overwritten, so each read in an edition loop sees only its own text.
        dir_.WriteText("output.log", text);
        return ReadPath(id, dir_.File("output.log"));
    }

    LogOutcome ReadPath(EditionId id, const std::string& path)
    {
        // A fresh RunState is made and initialised for the edition on every read, so counts and
        // coordinates never carry over from the previous edition in a loop.
        run_ = std::make_unique<RunState>();
        InitRunState(*run_, id);
        // Both streams are captured only around the call, so the outcome holds exactly what this
        // one read printed.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        LogOutcome outcome;
        outcome.result = ReadScanLogFrom(*run_, path.c_str());
        outcome.out = testing::internal::GetCapturedStdout();
        outcome.err = testing::internal::GetCapturedStderr();
        return outcome;
    }

    const ProjectionCatalog& Catalog() const { return run_->catalog; }

    std::vector<int> I0List() const
    {
        // Only the first NI0 entries are copied. Entries past NI0 are not part of the list the
        // tests compare.
        return std::vector<int>(Catalog().i0_list, Catalog().i0_list + Catalog().NI0);
    }

    e2e::ScanDir dir_;
    std::unique_ptr<RunState> run_;
};

TEST_F(ScanLogTest, FillsTheCatalogAndPrintsTheCounts)
{
    // Any non-zero flag is a shot; reals take signs, exponents and bare points;
    // fields may be separated by tabs. Walk: 1..5 gives 3, 5..7 gives 1.
    const std::string log =
        "1 0.25 9.5 0\n"
        "2 0.5 9.5 1\n"
        "3 -1.5e2 9.5 7\n"
        "4 +.75 9.5 -1\n"
        "5 1 9.5 0\n"
        "6\t2\t9.5\t1\n"
        "  7 3.125 9.5 0\n";
    for (EditionId id : kAllEditions) {
        SCOPED_TRACE(GetEdition(id).program);
        const LogOutcome got = ReadText(id, log);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.out, "");
        // Flags 1, 7, -1 and 1 make the 4 shots (images 2, 3, 4 and 6). Flag 0 marks the 3 I0
        // images 1, 5 and 7. The total is the last image, 7, plus 2, which gives 9.
        EXPECT_EQ(got.err, CountsLine(4, 3, 9));
        EXPECT_EQ(Catalog().nshot, 4);
        EXPECT_EQ(Catalog().NI0, 3);
        EXPECT_EQ(I0List(), (std::vector<int>{1, 5, 7}));
        EXPECT_EQ(Catalog().total, 9);
        EXPECT_EQ(Catalog().wide_names, 0);
        const float coords[] = {0.0f, 0.25f, 0.5f, -150.0f, 0.75f, 1.0f, 2.0f, 3.125f, 0.0f};
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(Catalog().coord[k], coords[k]) << "coord[" << k << "]";
        }
    }
}

TEST_F(ScanLogTest, I0NumbersAreListedInLogOrder)
{
    // sinostream does not check the walk, so the numbers may go down.
    const LogOutcome got = ReadText(EditionId::kStream, "9 0 0 0\n3 0 0 0\n5 0 0 1\n4 0 0 0\n");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(I0List(), (std::vector<int>{9, 3, 4}));
    EXPECT_EQ(Catalog().nshot, 1);
    // The total comes from the last line's image number, 4, and not from the largest, 9: 4 + 2 =
    // 6.
    EXPECT_EQ(Catalog().total, 6);
}

TEST_F(ScanLogTest, RecordsEndAtTheFirstLineShorterThanThreeCharacters)
{
    struct Case {
        const char* what;
        std::string text;
        int nshot;
        std::vector<int> i0;
        int total;
    };
    // In each case the total is 2 more than the last image read before the end, and an empty
    // record list gives 2. A CR before the newline is not counted, so "5\r\n" ends the records
    // just as "5\n" does. "12\n" and "12\r\n" are three characters, so they go on to conversion
    // and are refused in the next test.
    const Case cases[] = {
        {"empty log", "", 0, {}, 2},
        {"empty first line", "\n1 0 0 0\n", 0, {}, 2},
        {"one digit first", "7\n1 0 0 0\n", 0, {}, 2},
        {"blank line in the middle", "1 0 0 0\n2 0 0 1\n3 0 0 0\n\n4 0 0 1\n9 0 0 0\n", 1, {1, 3}, 5},
        {"one digit in the middle", "1 0 0 0\n2 0 0 1\n3 0 0 0\n8\n4 0 0 1\n", 1, {1, 3}, 5},
        {"lines after the end are not read", "1 0 0 0\n2 0 0 1\n3 0 0 0\n\nimage coord\n", 1,
         {1, 3}, 5},
        {"CR LF lines", "1 0 0 0\r\n2 0 0 1\r\n3 0 0 0\r\n", 1, {1, 3}, 5},
        {"CR LF blank line", "1 0 0 0\r\n2 0 0 1\r\n3 0 0 0\r\n\r\n4 0 0 1\r\n", 1, {1, 3}, 5},
        {"CR LF one digit", "1 0 0 0\r\n2 0 0 1\r\n3 0 0 0\r\n5\r\n4 0 0 1\r\n", 1, {1, 3}, 5},
        {"last line without newline", "1 0 0 0\n2 0 0 1\n3 0 0 0", 1, {1, 3}, 5},
        {"CR LF, last line without newline", "1 0 0 0\r\n2 0 0 1\r\n3 0 0 0", 1, {1, 3}, 5},
        {"two characters at the end, no newline", "1 0 0 0\n2 0 0 1\n3 0 0 0\n12", 1, {1, 3}, 5},
    };
    for (const Case& c : cases) {
        for (EditionId id : kAllEditions) {
            SCOPED_TRACE(std::string(c.what) + " / " + GetEdition(id).program);
            const LogOutcome got = ReadText(id, c.text);
            EXPECT_EQ(got.result, 0);
            EXPECT_EQ(got.out, "");
            EXPECT_EQ(got.err, CountsLine(c.nshot, static_cast<int>(c.i0.size()), c.total));
            EXPECT_EQ(Catalog().nshot, c.nshot);
            EXPECT_EQ(I0List(), c.i0);
            EXPECT_EQ(Catalog().total, c.total);
            EXPECT_EQ(Catalog().wide_names, 0);
        }
    }
}

TEST_F(ScanLogTest, RefusesALineWhoseFieldsDoNotConvert)
{
    struct Case {
        const char* what;
        std::string text;
        int line;
        std::string shown;  // the line without its line end
    };
    // Shows that the message quotes a 200-character line in full.
    const std::string long_heading(200, 'x');
    // Each case expects kLogBadLine and a message naming the 1-based line. "spaces only" is three
    // characters, so it does not end the records and instead fails to convert.
    const Case cases[] = {
        {"heading", "image coord second flag\n1 0 0 0\n", 1, "image coord second flag"},
        {"comment in the middle", "1 0 0 0\n2 0 0 1\n# rotated\n3 0 0 0\n", 3, "# rotated"},
        {"three fields", "1 0 0 0\n2 0.5 0\n", 2, "2 0.5 0"},
        {"flag not a number", "1 0 0 0\n2 0.5 0 x\n", 2, "2 0.5 0 x"},
        {"two digits and newline", "1 0 0 0\n12\n", 2, "12"},
        {"two digits and CR LF", "1 0 0 0\r\n12\r\n", 2, "12"},
        {"spaces only", "   \n", 1, "   "},
        {"last line without newline", "1 0 0 0\nx 1 2 3", 2, "x 1 2 3"},
        {"200 characters, shown whole", long_heading + "\n1 0 0 0\n", 1, long_heading},
    };
    for (const Case& c : cases) {
        for (EditionId id : kAllEditions) {
            SCOPED_TRACE(std::string(c.what) + " / " + GetEdition(id).program);
            const LogOutcome got = ReadText(id, c.text);
            EXPECT_EQ(got.result, kLogBadLine);
            EXPECT_EQ(got.out, "");
            EXPECT_EQ(got.err, BadLineMessage(c.line, c.shown));
        }
    }
}

TEST_F(ScanLogTest, ReadsALongLineWhole)
{
    // Read in pieces, the spaces alone would make a line that does not convert.
    const std::string long_line = std::string(190, ' ') + "2 0.75 0 1";
    // Pins the line at 200 characters so that the test keeps covering a line of this length.
    ASSERT_EQ(long_line.size(), 200u);
    for (EditionId id : kAllEditions) {
        SCOPED_TRACE(GetEdition(id).program);
        const LogOutcome got = ReadText(id, "1 0.25 0 0\n" + long_line + "\n3 1.25 0 0\n");
        EXPECT_EQ(got.result, 0);
        // One shot (image 2) and I0 images 1 and 3, so the total is 3 + 2 = 5. Entry 2 holds the
        // second line's 0.75.
        EXPECT_EQ(got.err, CountsLine(1, 2, 5));
        EXPECT_EQ(Catalog().coord[2], 0.75f);
        EXPECT_EQ(Catalog().coord[3], 1.25f);
    }
}

TEST_F(ScanLogTest, TotalIsTheLastImageNumberPlusTwoIn16Bits)
{
    // One I0 line: no shots, so the walk agrees in every program.
    struct Case {
        int logged;
        int stored;  // the number as i0_list holds it
        int total;
        int wide_names;
        int result;
        std::string tail;  // what follows the counts line
    };
    const std::string too_small = "a scan needs a total of at least 2\n";
    // Image numbers are kept in 16 bits. 65537 is stored as 1, giving a total of 3. 40000 becomes
    // 40000 - 65536 = -25536, giving a total of -25534. 32766 + 2 wraps to -32768. A total below 2
    // gives kLogTotalTooSmall with its message. Here wide_names is 1 from a total of 1000 up to
    // 32767 and 0 when the total is refused as too small.
    const Case cases[] = {
        {0, 0, 2, 0, 0, ""},
        {997, 997, 999, 0, 0, ""},
        {998, 998, 1000, 1, 0, ""},
        {8998, 8998, 9000, 1, 0, ""},
        {65537, 1, 3, 0, 0, ""},
        {32765, 32765, 32767, 1, kLogTooManyProjections, "Too many projections!"},
        {32766, 32766, -32768, 0, kLogTotalTooSmall,
         "output.log: the last image number is 32766, so total is -32768; " + too_small},
        {40000, -25536, -25534, 0, kLogTotalTooSmall,
         "output.log: the last image number is -25536, so total is -25534; " + too_small},
        {65534, -2, 0, 0, kLogTotalTooSmall,
         "output.log: the last image number is -2, so total is 0; " + too_small},
        {-1, -1, 1, 0, kLogTotalTooSmall,
         "output.log: the last image number is -1, so total is 1; " + too_small},
        {-3, -3, -1, 0, kLogTotalTooSmall,
         "output.log: the last image number is -3, so total is -1; " + too_small},
    };
    for (const Case& c : cases) {
        for (EditionId id : kAllEditions) {
            SCOPED_TRACE("image " + std::to_string(c.logged) + " / " + GetEdition(id).program);
            const LogOutcome got = ReadText(id, std::to_string(c.logged) + " 0.5 0 0\n");
            EXPECT_EQ(got.result, c.result);
            EXPECT_EQ(got.out, "");
            // The counts line is printed before either refusal, so the error output always starts
            // with it. "Too many projections!" has no newline.
            EXPECT_EQ(got.err, CountsLine(0, 1, c.total) + c.tail);
            EXPECT_EQ(I0List(), std::vector<int>{c.stored});
            EXPECT_EQ(Catalog().total, c.total);
            EXPECT_EQ(Catalog().wide_names, c.wide_names);
        }
    }
}

TEST_F(ScanLogTest, ProjectionLimitOfEachProgram)
{
    struct Case {
        EditionId id;
        int last;  // images 1..last, so total is last + 2
        int result;
    };
    // sinostream and sinoblock accept a total of 9000 and refuse 9001. The third program accepts
    // 30010 and refuses 30011.
    const Case cases[] = {
        {EditionId::kStream, 8998, 0},
        {EditionId::kStream, 8999, kLogTooManyProjections},
        {EditionId::kBlock, 8998, 0},
        {EditionId::kBlock, 8999, kLogTooManyProjections},
        {EditionId::kLarge, 30008, 0},
        {EditionId::kLarge, 30009, kLogTooManyProjections},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(GetEdition(c.id).program) + " total " + std::to_string(c.last + 2));
        const LogOutcome got = ReadText(c.id, SeriesLog(1, c.last));
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.out, "");
        // SeriesLog(1, last) has last - 2 shots and 2 I0 images. The counts line is printed even
        // when the total is refused.
        EXPECT_EQ(got.err, CountsLine(c.last - 2, 2, c.last + 2) +
                               (c.result != 0 ? "Too many projections!" : ""));
        EXPECT_EQ(Catalog().total, c.last + 2);
        // Every total here is 9000 or more, and each expects wide_names set.
        EXPECT_EQ(Catalog().wide_names, 1);
    }
}

TEST_F(ScanLogTest, DataLinesBeyondTheCatalogAreRefused)
{
    struct Case {
        EditionId id;
        int lines;         // images 0..lines-1, so total is lines + 1
        std::string tail;  // after the data lines
        int result;
    };
    // sinostream and sinoblock accept 8999 data lines, and the third program accepts 30009. One
    // more line gives kLogTooManyLines. The second case shows that lines after a blank line end
    // are not counted against the limit.
    const Case cases[] = {
        {EditionId::kStream, 8999, "", 0},
        {EditionId::kStream, 8999, "\n5 0 0 1\n6 0 0 0\n", 0},
        {EditionId::kStream, 9000, "", kLogTooManyLines},
        {EditionId::kBlock, 8999, "", 0},
        {EditionId::kBlock, 9000, "", kLogTooManyLines},
        {EditionId::kLarge, 30009, "", 0},
        {EditionId::kLarge, 30010, "", kLogTooManyLines},
    };
    for (const Case& c : cases) {
        const std::string program = GetEdition(c.id).program;
        SCOPED_TRACE(program + " " + std::to_string(c.lines) + " lines");
        // Worked: 8999 lines are images 0 to 8998, so the total is 8998 + 2 = 9000, the largest
        // that sinostream accepts.
        const LogOutcome got = ReadText(c.id, SeriesLog(0, c.lines - 1) + c.tail);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.out, "");
        if (c.result == 0) {
            EXPECT_EQ(got.err, CountsLine(c.lines - 2, 2, c.lines + 1));
            // The last line, image lines - 1, sits at entry `lines`.
            EXPECT_EQ(Catalog().coord[c.lines], static_cast<float>(c.lines) - 0.5f);
        } else {
            const int most = c.lines - 1;
            EXPECT_EQ(got.err, "output.log line " + std::to_string(c.lines) + ": more than " +
                                   std::to_string(most) + " data lines; " + program +
                                   " takes at most " + std::to_string(most) + "\n");
        }
    }
}

TEST_F(ScanLogTest, WalkMustMatchTheShotCountExceptInSinostream)
{
    struct Case {
        const char* what;
        std::string text;
        int nshot;
        int ni0;
        int total;
        int walked;
    };
    // `walked` sums, for each pair of neighbouring I0 images, the images strictly between them. I0
    // images 1 and 5 give 3 against 1 shot. I0 images 1 and 4 give 2 against 3 shots. 9 then 3
    // gives 0 because the numbers go down. With no I0 image the walk is 0.
    const Case cases[] = {
        {"a shot after the last I0", "1 0 0 0\n2 0 0 1\n3 0 0 1\n4 0 0 0\n5 0 0 1\n", 3, 2, 7, 2},
        {"images missing from the log", "1 0 0 0\n2 0 0 1\n5 0 0 0\n", 1, 2, 7, 3},
        {"shots without I0", "1 0 0 1\n2 0 0 1\n", 2, 0, 4, 0},
        {"I0 numbers going down", "9 0 0 0\n8 0 0 1\n3 0 0 0\n", 1, 2, 5, 0},
    };
    for (const Case& c : cases) {
        for (EditionId id : kAllEditions) {
            SCOPED_TRACE(std::string(c.what) + " / " + GetEdition(id).program);
            const LogOutcome got = ReadText(id, c.text);
            const std::string counts = CountsLine(c.nshot, c.ni0, c.total);
            // sinostream reads the same logs and succeeds, printing only the counts line.
            if (id == EditionId::kStream) {
                EXPECT_EQ(got.result, 0);
                EXPECT_EQ(got.err, counts);
            } else {
                EXPECT_EQ(got.result, kLogWalkMismatch);
                EXPECT_EQ(got.err, counts + "output.log: the images between the I0 images make " +
                                       std::to_string(c.walked) + " projections, but the log lists " +
                                       std::to_string(c.nshot) + " shots\n");
            }
            EXPECT_EQ(got.out, "");
        }
    }
}

TEST_F(ScanLogTest, MissingLogIsReportedOnStandardOutput)
{
    for (EditionId id : kAllEditions) {
        SCOPED_TRACE(GetEdition(id).program);
        // Nothing was written to dir_, so output.log does not exist. The message goes to standard
        // output, and the counts stay zero.
        const LogOutcome got = ReadPath(id, dir_.File("output.log"));
        EXPECT_EQ(got.result, kLogCannotOpen);
        EXPECT_EQ(got.out, "cannot open output.log \n");
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(Catalog().nshot, 0);
        EXPECT_EQ(Catalog().NI0, 0);
        EXPECT_EQ(Catalog().total, 0);
    }
}

// Restores the working directory however the test ends.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir)
    {
        // Both the saving of the old directory and the change throw on failure. A constructor that
        // throws runs no destructor, so there is then nothing to restore.
        if (getcwd(saved_, sizeof saved_) == nullptr || chdir(dir.c_str()) != 0) {
            throw std::runtime_error("cannot enter " + dir);
        }
    }
    ~WorkingDirectory()
    {
        // A failure to return is only printed; the destructor does not throw.
        if (chdir(saved_) != 0) {
            std::perror("chdir back");
        }
    }
    // Copying is deleted so that only one object restores the saved directory.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    char saved_[4096];
};

TEST_F(ScanLogTest, ReadScanLogTakesOutputLogFromTheWorkingDirectory)
{
    dir_.WriteText("output.log", "1 0 0 0\n2 0 0 1\n3 0 0 0\n");
    // ReadScanLog takes no path, so the test enters dir_ for the call. `inside` is destroyed when
    // the test body ends, which restores the old directory.
    WorkingDirectory inside(dir_.path());
    // A local run is used here, not run_, so Catalog() does not apply to this test.
    auto run = std::make_unique<RunState>();
    InitRunState(*run, EditionId::kBlock);
    testing::internal::CaptureStderr();
    const int result = ReadScanLog(*run);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), CountsLine(1, 2, 5));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(run->catalog.total, 5);
}

TEST_F(ScanLogTest, CoordIsStoredByLinePositionAndReadByImageNumber)
{
    const LogOutcome got = ReadText(EditionId::kStream, "5 1.5 0 0\n6 2.5 0 1\n7 3.5 0 0\n");
    ASSERT_EQ(got.result, 0);
    // Lines for images 5, 6 and 7 sit at entries 1, 2 and 3, and CoordOf(n) returns entry n. Image
    // 5 therefore reads 0, although it was logged with 1.5, and n = 1 reads 1.5.
    const std::pair<int, double> expected[] = {
        {0, 0.0}, {1, 1.5}, {2, 2.5}, {3, 3.5}, {4, 0.0}, {5, 0.0}, {6, 0.0}, {7, 0.0},
    };
    for (const auto& [n, coord] : expected) {
        EXPECT_EQ(CoordOf(*run_, n), coord) << "image " << n;
    }
}

TEST(CoordOf, NumbersOutsideTheProgramsCatalogGiveZero)
{
    struct Case {
        EditionId id;
        int capacity;
    };
    // Each capacity is one more than that program's data-line limit above: 8999 becomes 9000, and
    // 30009 becomes 30010.
    const Case cases[] = {{EditionId::kStream, 9000}, {EditionId::kBlock, 9000}, {EditionId::kLarge, 30010}};
    for (const Case& c : cases) {
        SCOPED_TRACE(GetEdition(c.id).program);
        auto run = std::make_unique<RunState>();
        InitRunState(*run, c.id);
        // Values planted in every entry, so only the range test can give 0.
        for (int k = 0; k < kMaxCatalog; ++k) {
            run->catalog.coord[k] = static_cast<float>(k) + 0.25f;
        }
        // Entry k holds k + 0.25. So 0 gives 0.25, capacity - 1 gives capacity - 0.75, and
        // capacity, negatives and both int extremes give 0.
        EXPECT_EQ(CoordOf(*run, 0), 0.25);
        EXPECT_EQ(CoordOf(*run, c.capacity - 1), c.capacity - 0.75);
        EXPECT_EQ(CoordOf(*run, c.capacity), 0.0);
        EXPECT_EQ(CoordOf(*run, -1), 0.0);
        EXPECT_EQ(CoordOf(*run, INT_MIN), 0.0);
        EXPECT_EQ(CoordOf(*run, INT_MAX), 0.0);
    }
}

TEST(CountWalkProjections, CountsTheImagesStrictlyBetweenNeighbours)
{
    struct Case {
        std::vector<int> i0;
        long long expected;
    };
    // Each rising pair (a, b) adds b - a - 1, and a falling or equal pair adds nothing. {1, 102,
    // 203} gives 100 + 100 = 200. {1, 5, 2, 4} gives 3 + 0 + 1 = 4. {-32768, 32767} gives 65534.
    const Case cases[] = {
        {{}, 0},
        {{1}, 0},
        {{1, 2}, 0},
        {{1, 3}, 1},
        {{1, 102, 203}, 200},
        {{5, 3}, 0},
        {{3, 3}, 0},
        {{1, 5, 2, 4}, 4},
        {{-25536, 5}, 25540},
        {{-32768, 32767}, 65534},
    };
    for (const Case& c : cases) {
        auto catalog = std::make_unique<ProjectionCatalog>();
        catalog->NI0 = static_cast<int>(c.i0.size());
        for (size_t j = 0; j < c.i0.size(); ++j) {
            catalog->i0_list[j] = c.i0[j];
        }
        // Entries past NI0 must not count.
        catalog->i0_list[c.i0.size()] = 1000;
        EXPECT_EQ(CountWalkProjections(*catalog), c.expected) << "walk of " << c.i0.size() << " I0";
    }
}

}  // namespace
