// sinorecon --check: the run's own reading of the options, the scan and the
// centres, and the run's own plan, said before anything is written. A check
// writes nothing (no rec/, no log, no lock), plans as the run does and
// fails where the run would, with the same words and status.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

namespace fs = std::filesystem;

// The last line a successful check prints on standard output; every good case expects its output
// to end with it.
const std::string kPassed = "sinorecon: check passed; nothing written\n";

// A scan of 64-pixel rows, 6 detector rows and 60 shots, which the kScanLine words and the
// 64-pixel limits in the error messages depend on. An ASSERT inside this void helper only returns
// from the helper, so a failed makescan is recorded and the calling test goes on.
void MakeScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult made =
        dir.Run("makescan", {".", "--width", "64", "--rows", "6", "--shots", "60", "--i0-every",
                             "20", "--axis-offset", "1.25"});
    ASSERT_EQ(made.status, 0) << made.err;
}

// Every entry under the directory, folders included, with its bytes and
// modification time.
std::map<std::string, std::string> Tree(const e2e::ScanDir& dir)
{
    std::map<std::string, std::string> entries;
    // The walk includes folders, so a check that made an empty rec/ or a lock folder would show
    // up. Names are relative to the scan directory, so snapshots of the same directory compare
    // equal.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = fs::relative(entry.path(), dir.path()).string();
        std::ostringstream state;
        // The modification time is part of each entry, so a file rewritten with the same bytes
        // still differs between two snapshots.
        state << entry.last_write_time().time_since_epoch().count() << " ";
        if (entry.is_directory()) {
            state << "(folder)";
        } else {
            // ReadText takes the relative name; a file it cannot read is recorded as
            // "(unreadable)" rather than failing the walk.
            state << dir.ReadText(name).value_or("(unreadable)");
        }
        entries[name] = state.str();
    }
    return entries;
}

// The line of the plan: the run prints it on standard error, a check on
// standard output.
std::string PlanLine(const std::string& text)
{
    // rfind with position 0 is a prefix test: the first line starting with "sinorecon: layers " is
    // the plan. The fallback text cannot prefix a check's output, so a missing plan fails the
    // comparison instead of matching an empty line.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("sinorecon: layers ", 0) == 0) {
            return line;
        }
    }
    return "(no plan line)";
}

// Takes the arguments by value, so the case's own list stays without the added flag, such as
// --check.
std::vector<std::string> With(std::vector<std::string> args, const std::string& more)
{
    args.push_back(more);
    return args;
}

// Space-joined arguments serve as the trace label and as the text searched for --quiet.
std::string Joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

// A table of sinobatch --centres with a fit for layers 0:5.
const char* kTable = "layer,part_centre,centre,confidence,fit,residual\n"
                     "0,32.0,31.4,0.99,31.5,-0.1\n1,32.0,31.6,0.99,31.5,0.1\n"
                     "2,32.0,31.6,0.99,31.5,0.1\n3,32.0,31.6,0.99,31.5,0.1\n"
                     "4,32.0,31.6,0.99,31.5,0.1\n5,32.0,31.6,0.99,31.5,0.1\n";

// A run that should pass, with what the check prints after its plan line, kPassed excluded.
struct GoodCase {
    std::vector<std::string> args;
    std::string out;  // standard output after the plan's line
};

const std::string kScanLine = "sinorecon: scan: 60 shots of 64 pixels; dark.img holds 6 layers\n";
const std::string kSlices =
    "sinorecon: slices of 64 x 64 pixels, method fast, filter ramp, arc 180 degrees, outside the "
    "circle 0, pixel size not given; stripe removal: none\n";

// Every case gives --memory 64M and --jobs, so the memory line is fixed. Split arithmetic traced:
// layers 0:5 are six, so share 1/3 is layers 2:3 and share 0/2 is 0:2. --layers 0:5:2 makes layers
// 0, 2 and 4, hence "3 layers spread over 0:4".
const std::vector<GoodCase> kGoodCases = {
    {{"--memory", "64M", "--jobs", "2", "--centre", "31.25"},
     kScanLine + "sinorecon: memory bound 64.0 MiB (--memory)\n" + kSlices +
         "sinorecon: centre from --centre 31.25\n"
         "sinorecon: would write rec/recon_%04d.tif of each layer, rec/centres.csv, "
         "sinorecon.log\n"},
    {{"--memory", "64M", "--jobs", "1", "--layers", "0:5:2", "--size", "32", "--method", "direct",
      "--filter", "hann", "--outside", "keep", "--pixel-size", "0.65"},
     kScanLine + "sinorecon: memory bound 64.0 MiB (--memory)\n"
                 "sinorecon: slices of 32 x 32 pixels, method direct, filter hann, arc 180 "
                 "degrees, outside the circle kept, pixel size 0.65 um; stripe removal: none\n"
                 "sinorecon: centre from a line through the refined centres of 3 layers spread "
                 "over 0:4, fitted by a first pass\n"
                 "sinorecon: would write rec/recon_%04d.tif of each layer, rec/centres.csv, "
                 "sinorecon.log\n"},
    {{"--memory", "64M", "--jobs", "2", "--split", "1/3", "--format", "hdf5", "--centre",
      "refined"},
     kScanLine + "sinorecon: share 1/3 of layers 0:5: layers 2:3\n"
                 "sinorecon: memory bound 64.0 MiB (--memory)\n" + kSlices +
         "sinorecon: centre from each layer's refined estimate\n"
         "sinorecon: would write volume.1-of-3.h5, sinorecon-1-of-3.log\n"},
    {{"--memory", "64M", "--jobs", "2", "--split", "0/2", "--centre-table", "t.csv", "--rings",
      "--log", "r.log"},
     kScanLine + "sinorecon: share 0/2 of layers 0:5: layers 0:2\n"
                 "sinorecon: memory bound 64.0 MiB (--memory)\n"
                 "sinorecon: slices of 64 x 64 pixels, method fast, filter ramp, arc 180 "
                 "degrees, outside the circle 0, pixel size not given; stripe removal: dead, "
                 "large, sorting; threshold 3, large window 15 columns; small window 5 columns\n"
                 "sinorecon: centre from the fit column of t.csv\n"
                 "sinorecon: would write rec/recon_%04d.tif of each layer, "
                 "rec/centres.0-of-2.csv, r.log\n"},
    {{"--memory", "64M", "--jobs", "2", "--centre", "30", "--output-dir", "out", "--quiet",
      "--arc", "360"},
     kScanLine + "sinorecon: memory bound 64.0 MiB (--memory)\n"
                 "sinorecon: slices of 64 x 64 pixels, method fast, filter ramp, arc 360 "
                 "degrees, outside the circle 0, pixel size not given; stripe removal: none\n"
                 "sinorecon: centre from --centre 30\n"
         "sinorecon: would write out/rec/recon_%04d.tif of each layer, out/rec/centres.csv, "
         "out/sinorecon.log\n"},
};

// The check says the run's plan, its own lines and the files, and leaves
// the directory as it was; the run then plans the same blocks.
TEST(ReconCheck, SaysThePlanAndWritesNothing)
{
    for (const GoodCase& c : kGoodCases) {
        SCOPED_TRACE(Joined(c.args));
        e2e::ScanDir dir;
        MakeScan(dir);
        // t.csv and out/ exist before the snapshot, so the cases naming them find them and the
        // snapshot covers them.
        dir.WriteText("t.csv", kTable);
        fs::create_directory(dir.File("out"));
        const auto before = Tree(dir);
        const e2e::RunResult check = dir.Run("sinorecon", With(c.args, "--check"));
        EXPECT_EQ(check.status, 0) << check.err;
        // The whole tree, times included, must be unchanged by the check.
        EXPECT_EQ(Tree(dir), before);
        // The plan line is the first line of the check's output; it is compared with the run's
        // plan below, so only the rest is matched here.
        const size_t plan_end = check.out.find('\n') + 1;
        EXPECT_EQ(check.out.substr(plan_end), c.out + kPassed);
        const bool quiet = Joined(c.args).find("--quiet") != std::string::npos;
        // Without --quiet, the only thing on standard error is the scan header line.
        EXPECT_EQ(check.err, quiet ? "" : " nshot = 60, NI0 = 4, total = 66 \n");
        // The run's plan is read from its standard error, so this comparison is made only for
        // cases without --quiet.
        if (!quiet) {
            const e2e::RunResult run = dir.Run("sinorecon", c.args);
            EXPECT_EQ(run.status, 0) << run.err;
            // The check's output must begin with the exact plan line the run printed.
            EXPECT_EQ(check.out.rfind(PlanLine(run.err) + "\n", 0), 0u)
                << check.out << "\n" << run.err;
        }
    }
}

// Whatever stops a run before it writes stops the check alike: the same
// status, the same words, and nothing written.
TEST(ReconCheck, FailsWhereTheRunFails)
{
    // One case that stops before any slice. It gives a status of 2 for refused options or centres,
    // and 1 for a missing file, layers past the scan or an unreadable table.
    struct Case {
        std::vector<std::string> args;
        const char* remove;  // a file of the scan taken away first, or null
        int status;
        // The expected standard error in full, where the message itself matters.
        std::string err;     // "" where only the run's words are compared
    };
    const std::string help = "\nRun with --help for more information.\n";
    // The last four cases are refused only after the scan is read, so their error follows the scan
    // header line.
    const Case cases[] = {
        {{"--filter", "sharp"}, nullptr, 2,
         "sinorecon: --filter takes ramp, shepp-logan, cosine or hann, not 'sharp'" + help},
        {{"--centre-table", "gaps.csv"}, nullptr, 2,
         "sinorecon: --centre-table gaps.csv has no fit for layers 2, 4:5; give a table of every "
         "layer of --layers, or --centre refined\n"},
        {{"--centre", "31"}, "dark.img", 1, ""},
        {{"--centre-table", "none.csv"}, nullptr, 1,
         "sinorecon: cannot read the centre table none.csv: No such file or directory\n"},
        {{"--layers", "0:6"}, nullptr, 1, ""},
        {{"--memory", "1K"}, nullptr, 2, ""},
        {{"--output", "v.h5"}, nullptr, 2,
         "sinorecon: --output applies to --format hdf5 only" + help},
        {{"--format", "hdf5", "--split", "0/2", "--output", "v.h5"}, nullptr, 2, ""},
        {{"--split", "2/2"}, nullptr, 2, ""},
        {{"--rings-small", "4"}, nullptr, 2, ""},
        {{"--centre", "middle"}, nullptr, 2, ""},
        {{"--edition", "stream", "--head", "p"}, nullptr, 2, ""},
        {{}, "output.log", 1, ""},
        // Refused by the run before any slice, and so by the check.
        {{"--layers", "1", "--centre", "200"}, nullptr, 2,
         " nshot = 60, NI0 = 4, total = 66 \nsinorecon: the centre 200 (--centre) lies off the "
         "row of 64 pixels (0 to 63)\n"},
        {{"--centre", "-0.5"}, nullptr, 2, ""},
        {{"--centre-table", "off.csv"}, nullptr, 2,
         " nshot = 60, NI0 = 4, total = 66 \nsinorecon: the centre 80 (layer 0, the fit column "
         "of off.csv) lies off the row of 64 pixels (0 to 63)\n"},
        {{"--arc", "360", "--centre", "refined"}, nullptr, 2,
         " nshot = 60, NI0 = 4, total = 66 \nsinorecon: --centre refined: the mirror metric "
         "needs shots over a half turn, not 360 degrees\n"},
        {{"--arc", "360"}, nullptr, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args) + (c.remove ? std::string(" without ") + c.remove : ""));
        e2e::ScanDir dir;
        MakeScan(dir);
        // Layer 2 has an empty fit and layers 4 and 5 are absent, which gives the "2, 4:5" of the
        // expected message.
        dir.WriteText("gaps.csv", "layer,part_centre,centre,confidence,fit,residual\n"
                                  "0,32.0,31.4,0.99,31.5,-0.1\n1,32.0,31.6,0.99,31.5,0.1\n"
                                  "2,32.0,31.6,0.10,,\n3,32.0,31.6,0.99,31.5,0.1\n");
        // Every fit is 80, past the last column 63 of a 64-pixel row, so layer 0 is the first
        // refused.
        std::string off = "layer,part_centre,centre,confidence,fit,residual\n";
        for (int layer = 0; layer < 6; ++layer) {
            off += std::to_string(layer) + ",32.0,31.6,0.99,80,0.1\n";
        }
        dir.WriteText("off.csv", off);
        // The removal comes before the snapshot, so the comparison is against the stripped
        // directory.
        if (c.remove) {
            dir.Remove(c.remove);
        }
        const auto before = Tree(dir);
        const e2e::RunResult check = dir.Run("sinorecon", With(c.args, "--check"));
        EXPECT_EQ(check.status, c.status) << check.err;
        EXPECT_EQ(Tree(dir), before);
        // The run goes second, in the same directory, so a stray file from the check would also
        // reach the run. Both streams and the status must match.
        const e2e::RunResult run = dir.Run("sinorecon", c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(check.err, run.err);
        EXPECT_EQ(check.out, run.out);
        // Neither the check nor the run got far enough to make rec/.
        EXPECT_FALSE(dir.Exists("rec"));
        if (!c.err.empty()) {
            EXPECT_EQ(check.err, c.err);
        }
    }
}

// The dark image's absence, word for word: the check reads it as the run
// does. And --check belongs to a run from the scan, not to sinogram files.
TEST(ReconCheck, MissingDarkImageAndSinogramFiles)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    dir.Remove("dark.img");
    // With --quiet there is no scan header, so the open failure is the only text.
    const e2e::RunResult check = dir.Run("sinorecon", {"--check", "--quiet"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.err, "sinorecon: cannot open dark.img (No such file or directory)\n");
    const e2e::RunResult run = dir.Run("sinorecon", {"--quiet"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, check.err);
    EXPECT_FALSE(dir.Exists("rec"));

    // A separate directory holds a sinogram file made by sinobatch. The snapshot is taken after
    // sinobatch, so only the refused check is measured.
    e2e::ScanDir files;
    MakeScan(files);
    ASSERT_EQ(files.Run("sinobatch", {"--quiet", "--layers", "1"}).status, 0);
    const auto before = Tree(files);
    // The refusal is a usage error with status 2, printed on standard error only, and the tree
    // stays as it was.
    const e2e::RunResult refused = files.Run("sinorecon", {"--check", "s0001.sin"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "sinorecon: --check applies to a run from the scan, not to sinogram "
                           "files\nRun with --help for more information.\n");
    EXPECT_EQ(Tree(files), before);
}

}  // namespace
