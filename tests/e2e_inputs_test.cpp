// What sinobatch, sinorecon and sinoview read, against what they write and
// how they say what is wrong with it: a file a run reads is never one of
// its outputs, whatever the option that names it; an output never takes a
// name another output is written under; the log replaces a symbolic link
// instead of writing through it; a pipe under the name of a file to read
// is refused, not waited on; a centre table's layers are plain numbers,
// each once; and a run in the wrong directory says where it looked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::RunResult;
using e2e::ScanDir;

// The scan of every test: 128 pixels, 4 rows, 90 shots, the axis at 63.5.
constexpr const char* kAxis = "63.5";

void MakeScan(const ScanDir& dir)
{
    const RunResult made = dir.Run("makescan", {".", "--width", "128", "--rows", "4", "--shots",
                                                "90"});
    ASSERT_EQ(made.status, 0) << made.err;
}

void Ran(const ScanDir& dir, const std::string& program, const std::vector<std::string>& args)
{
    const RunResult r = dir.Run(program, args);
    ASSERT_EQ(r.status, 0) << program << " " << testing::PrintToString(args) << "\n" << r.err;
}

// A fit column of every layer of the scan, as sinobatch --centres writes one.
constexpr const char* kTable = "layer,fit\n0,63.5\n1,63.5\n2,63.5\n3,63.5\n";

// Every file under the directory, by its path there, with its bytes.
std::map<std::string, std::string> Tree(const ScanDir& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = fs::relative(entry.path(), dir.path()).string();
        if (entry.is_directory()) {
            files[name + "/"] = "";
            continue;
        }
        if (!entry.is_regular_file()) {
            files[name] = "(not a file: not read)";  // a pipe would wait for a writer
            continue;
        }
        const auto bytes = dir.Read(name);
        files[name] = bytes ? std::string(bytes->begin(), bytes->end()) : "(unreadable)";
    }
    return files;
}

// ---- refusals: nothing is written, the status and every byte said -------------------------

struct Refusal {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err;
};

// A run told to read a file that one of its outputs would replace, or to
// write under a name another output is written under, or given a value
// that is not one, is refused before anything is written: every file of
// the directory stays as it was.
TEST(RunInputs, RefusesBeforeWritingAnything)
{
    ScanDir dir;
    MakeScan(dir);
    // Sinograms to reconstruct, one HDF5 file of them, and the slices'
    // directory of an earlier run.
    Ran(dir, "sinobatch", {"--quiet"});
    Ran(dir, "sinobatch", {"--quiet", "--format", "hdf5", "--log", "h5.log"});
    fs::create_directory(dir.File("rec"));
    dir.WriteText("t.csv", kTable);
    ASSERT_EQ(::link(dir.File("t.csv").c_str(), dir.File("u.csv").c_str()), 0) << std::strerror(errno);
    dir.WriteText("twice.csv", "layer,fit\n0,63.5\n1,63.5\n0,63.4\n2,63.5\n3,63.5\n");
    dir.WriteText("twice-unfitted.csv", "layer,fit\n0,\n1,63.5\n2,63.5\n3,63.5\n0,63.5\n");
    dir.WriteText("minus.csv", "layer,fit\n-0,63.5\n1,63.5\n2,63.5\n3,63.5\n");
    dir.WriteText("exponent.csv", "layer,fit\n0,63.5\n1e0,63.5\n2,63.5\n3,63.5\n");
    dir.WriteText("hex.csv", "layer,fit\n0x0,63.5\n1,63.5\n2,63.5\n3,63.5\n");
    dir.WriteText("plus.csv", "layer,fit\n0,63.5\n+1,63.5\n2,63.5\n3,63.5\n");
    const std::string reads = ", which this run reads: no output may replace a file the run "
                              "reads; choose another name\n";
    const std::string temporary =
        ", which the run writes under that name: no output may be another's temporary; choose "
        "another name\n";
    // The scan's counts, which a run from the scan prints before it checks its files.
    const std::string counts = e2e::Counts(90, 6, 98);
    const std::string table_row = ": not a row of a centre table: ";
    const std::string once = "; a centre table has one row per layer\n";
    const Refusal cases[] = {
        // The centre table is an input like the scan's files.
        {"log over the table", "sinorecon", {"--centre-table", "t.csv", "--log", "t.csv"}, 2,
         counts + "sinorecon: --log t.csv is --centre-table t.csv" + reads},
        {"log over a hard link to the table", "sinorecon",
         {"--centre-table", "t.csv", "--log", "u.csv"}, 2,
         counts + "sinorecon: --log u.csv is --centre-table t.csv" + reads},
        {"volume over the table", "sinorecon",
         {"--centre-table", "t.csv", "--format", "hdf5", "--output", "t.csv"}, 2,
         counts + "sinorecon: the volume file t.csv is --centre-table t.csv" + reads},
        {"volume of sinogram files over the table", "sinorecon",
         {"s0001.sin", "--centre-table", "t.csv", "--format", "hdf5", "--output", "t.csv"}, 2,
         "sinorecon: the volume file t.csv is --centre-table t.csv" + reads},
        // The log under another output's temporary name.
        {"log as a slice's temporary", "sinorecon",
         {"--centre", kAxis, "--log", "rec/recon_0001.tif.part"}, 2,
         counts + "sinorecon: --log rec/recon_0001.tif.part is a temporary file of the slice "
         "rec/recon_0001.tif" + temporary},
        {"log as the volume's temporary", "sinorecon",
         {"--centre", kAxis, "--format", "hdf5", "--log", ".volume.h5.part"}, 2,
         counts + "sinorecon: --log .volume.h5.part is a temporary file of the volume file " +
             "volume.h5" +
             temporary},
        {"log as a sinogram's temporary", "sinobatch", {"--log", "s0001.sin.part"}, 2,
         counts + "sinobatch: --log s0001.sin.part is a temporary file of the sinogram s0001.sin" +
             temporary},
        // A centre table's layers: plain decimal numbers, each once.
        {"a layer twice", "sinorecon", {"--centre-table", "twice.csv"}, 1,
         "sinorecon: twice.csv line 4: layer 0 again, first on line 2" + once},
        {"a layer twice, once unfitted", "sinorecon", {"--centre-table", "twice-unfitted.csv"}, 1,
         "sinorecon: twice-unfitted.csv line 6: layer 0 again, first on line 2" + once},
        {"a layer -0", "sinorecon", {"--centre-table", "minus.csv"}, 1,
         "sinorecon: minus.csv line 2" + table_row + "\"-0,63.5\"\n"},
        {"a layer 1e0", "sinorecon", {"--centre-table", "exponent.csv"}, 1,
         "sinorecon: exponent.csv line 3" + table_row + "\"1e0,63.5\"\n"},
        {"a layer 0x0", "sinorecon", {"--centre-table", "hex.csv"}, 1,
         "sinorecon: hex.csv line 2" + table_row + "\"0x0,63.5\"\n"},
        {"a layer +1", "sinorecon", {"--centre-table", "plus.csv"}, 1,
         "sinorecon: plus.csv line 3" + table_row + "\"+1,63.5\"\n"},
        // --layers: a fourth field is no step.
        {"sinorecon --layers of four fields", "sinorecon", {"--layers", "0:15:3:4"}, 2,
         "sinorecon: --layers takes FIRST:LAST or FIRST:LAST:STEP with 0 <= FIRST <= LAST and "
         "STEP >= 1, or one layer N, not '0:15:3:4'\nRun with --help for more information.\n"},
        {"sinobatch --layers of four fields", "sinobatch", {"--layers", "0:15:3:4"}, 2,
         "sinobatch: --layers takes FIRST:LAST with 0 <= FIRST <= LAST, or one layer N, not "
         "'0:15:3:4'\nRun with --help for more information.\n"},
        // The advice for a file of many layers names sinorecon's option.
        {"an HDF5 file of many layers", "sinorecon", {"sinograms.h5", "--centre", kAxis}, 2,
         "sinorecon: sinograms.h5 holds 4 layers; choose one with --layers L\n"},
    };
    const std::map<std::string, std::string> before = Tree(dir);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = dir.Run(c.program, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Tree(dir), before);
    }
    // The option the advice names is the one that works.
    const RunResult chosen = dir.Run("sinorecon", {"sinograms.h5", "--layers", "2", "--centre",
                                                   kAxis, "--quiet"});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_TRUE(dir.Exists("rec/recon_0002.tif"));
}

// The same table, unreadable for another reason, read by the merge of a
// split run's tables: a layer twice in a share is refused, naming the line.
TEST(RunInputs, MergeRefusesALayerTwiceInAShare)
{
    ScanDir dir;
    MakeScan(dir);
    for (const char* share : {"0/2", "1/2"}) {
        Ran(dir, "sinobatch", {"--quiet", "--centres", "--split", share});
    }
    const std::string table = *dir.ReadText("centres.0-of-2.csv");
    const size_t last = table.rfind('\n', table.size() - 2);
    dir.WriteText("centres.0-of-2.csv", table + table.substr(last + 1));
    const RunResult r = dir.Run("sinobatch", {"merge"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("centres.0-of-2.csv line 5: layer 1 again, first on line 4; a centre "
                         "table has one row per layer"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.Exists("centres.csv"));
}

// ---- the log replaces a symbolic link -------------------------------------------------------

struct LinkedLog {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string log;     // the log's name, a symbolic link before the run
    std::string target;  // where the link leads ("": nowhere, a dangling link)
};

// A log whose name is a symbolic link is written under its temporary name
// and renamed over the link, as every other output: the file the link led
// to stays as it was, and the log is a file of its own.
TEST(RunLog, ReplacesASymbolicLinkInsteadOfWritingThroughIt)
{
    const LinkedLog cases[] = {
        {"sinobatch", "sinobatch", {"--quiet", "--layers", "0:1"}, "sinobatch.log", "kept.txt"},
        {"sinorecon", "sinorecon", {"--quiet", "--layers", "0:1", "--centre", kAxis},
         "sinorecon.log", "kept.txt"},
        {"sinorecon --log", "sinorecon",
         {"--quiet", "--layers", "0:1", "--centre", kAxis, "--log", "mine.log"}, "mine.log",
         "kept.txt"},
        {"a dangling link", "sinobatch", {"--quiet", "--layers", "0:1"}, "sinobatch.log", ""},
    };
    for (const LinkedLog& c : cases) {
        SCOPED_TRACE(c.name);
        ScanDir dir;
        MakeScan(dir);
        dir.WriteText("kept.txt", "a file the log's link leads to\n");
        const std::string target = c.target.empty() ? "nowhere.txt" : c.target;
        ASSERT_EQ(::symlink(target.c_str(), dir.File(c.log).c_str()), 0) << std::strerror(errno);
        const RunResult r = dir.Run(c.program, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.ReadText("kept.txt"), "a file the log's link leads to\n");
        EXPECT_FALSE(dir.Exists("nowhere.txt"));
        struct stat info {};
        ASSERT_EQ(::lstat(dir.File(c.log).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.log << " is still a link";
        EXPECT_EQ(dir.ReadText(c.log), "");  // no black row in the scan
        EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
    }
}

// ---- a pipe under the name of a file to read ---------------------------------------------

struct PipeCase {
    const char* name;
    std::function<void(const ScanDir&)> make;  // what the run finds beside the pipe
    std::string fifo;                          // the name the pipe takes
    std::string program;
    std::vector<std::string> args;
    std::string err;
};

void Stack(const ScanDir& dir)
{
    Ran(dir, "sinorecon", {"--quiet", "--centre", kAxis});
}

void Volume(const ScanDir& dir)
{
    Ran(dir, "sinorecon", {"--quiet", "--centre", kAxis, "--format", "hdf5"});
}

void FirstPart(const ScanDir& dir)
{
    Ran(dir, "sinorecon", {"--quiet", "--centre", kAxis, "--format", "hdf5", "--split", "0/2"});
}

void FirstTable(const ScanDir& dir)
{
    Ran(dir, "sinorecon", {"--quiet", "--centre", kAxis, "--split", "0/2"});
}

// A FIFO where a slice, a centre table or a volume is read is refused at
// once, naming it, with a status that says the run failed: opening one
// would wait for a writer that never comes.
TEST(RegularFiles, APipeIsRefusedNotWaitedOn)
{
    const PipeCase cases[] = {
        {"a slice of the stack", Stack, "rec/recon_0001.tif", "sinoview",
         {"volume", ".", "-o", "v.png"},
         "sinoview: cannot read rec/recon_0001.tif: not a regular file\n"},
        {"the stack's table", Stack, "rec/centres.csv", "sinoview", {"volume", ".", "-o", "v.png"},
         "sinoview: cannot read rec/centres.csv: not a regular file\n"},
        {"the volume file", Volume, "other.h5", "sinoview", {"volume", "other.h5", "-o", "v.png"},
         "sinoview: cannot read other.h5: not a regular file\n"},
        {"a part of the merge", FirstPart, "volume.1-of-2.h5", "sinorecon", {"merge"},
         "sinorecon merge: cannot merge the 2 parts in .: layers 2:3 missing: volume.1-of-2.h5 "
         "(not a regular file)\n"},
        {"the --centre-table", [](const ScanDir&) {}, "t.csv", "sinorecon",
         {"--quiet", "--centre-table", "t.csv"},
         "sinorecon: cannot read the centre table t.csv: not a regular file\n"},
        {"a table of the merge", FirstTable, "rec/centres.1-of-2.csv", "sinorecon", {"merge"},
         "sinorecon merge: cannot merge the 2 centre tables in rec: layers 2:3 missing: "
         "rec/centres.1-of-2.csv (not a regular file)\n"},
    };
    for (const PipeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScanDir dir;
        MakeScan(dir);
        c.make(dir);
        ::unlink(dir.File(c.fifo).c_str());
        ASSERT_EQ(::mkfifo(dir.File(c.fifo).c_str(), 0600), 0) << std::strerror(errno);
        const std::map<std::string, std::string> before = Tree(dir);
        e2e::ChildLimits bound;
        bound.alarm_seconds = 120;
        const RunResult r = dir.Run(c.program, c.args, bound);
        ASSERT_FALSE(r.signalled) << "the run waited on the pipe until it was ended";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Tree(dir), before);
    }
}

// ---- a run in the wrong directory ----------------------------------------------------------

// Without output.log, sinobatch and sinorecon say, after the line of the
// log's reader, where they looked and what to do, as sinoblock does.
TEST(WrongDirectory, SaysWhereItLookedAndWhatToDo)
{
    ScanDir dir;
    const std::string here = fs::canonical(dir.path()).string();
    for (const std::string program : {"sinobatch", "sinorecon"}) {
        SCOPED_TRACE(program);
        const RunResult r = dir.Run(program, {});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "cannot open output.log \n");
        EXPECT_EQ(r.err, e2e::LogFailure(e2e::Prog::kBlock, -10) + program + ": " +
                             "output.log: no such file in the current directory " + here +
                             "; run the program in the scan directory\n");
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

}  // namespace
