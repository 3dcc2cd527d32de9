// --scan DIR on sinobatch and sinorecon: a run started in another directory
// makes in the scan directory, and prints, exactly what a run started in the
// scan directory does; names given relative stay relative to the directory
// the run starts in; sinorecon given a directory as a sinogram file points
// to --scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"

namespace {

namespace fs = std::filesystem;

void MakeScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult r =
        dir.Run("makescan", {".", "--width", "40", "--rows", "4", "--shots", "24", "--i0-every",
                             "8", "--axis-offset", "1.5", "--seed", "9"});
    ASSERT_EQ(r.status, 0) << r.err;
}

bool ScanFile(const fs::path& name)
{
    return name == "output.log" || name.extension() == ".img";
}

// Every file under `root` that the programs made, by its path below it, with
// its bytes.
std::map<std::string, std::string> Made(const std::string& root)
{
    std::map<std::string, std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path name = entry.path().lexically_relative(root);
        if (entry.is_directory()) {
            made[name.string() + "/"] = "";
        } else if (!ScanFile(name)) {
            std::ifstream in(entry.path(), std::ios::binary);
            made[name.string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return made;
}

// Removes what the programs made, for the next run on the same scan.
void Clear(const std::string& root)
{
    for (const auto& entry : fs::directory_iterator(root)) {
        if (!ScanFile(entry.path().filename())) {
            fs::remove_all(entry.path());
        }
    }
}

// The data of an HDF5 file given by its bytes, as a reader sees it.
std::optional<std::vector<float>> DataOf(const std::string& bytes)
{
    e2e::ScanDir dir;
    dir.WriteText("f.h5", bytes);
    return h5probe::ReadFloats(dir.File("f.h5"), "/exchange/data");
}

struct Outcome {
    e2e::RunResult result;
    std::map<std::string, std::string> scan;  // made in the scan directory
    std::map<std::string, std::string> here;  // made where the run started
};

Outcome RunAndClear(const std::string& where, const std::string& scan, const std::string& program,
                    const std::vector<std::string>& args)
{
    Outcome o{e2e::Run(where, program, args), Made(scan), where == scan ? decltype(Outcome::here){}
                                                                       : Made(where)};
    Clear(scan);
    Clear(where);
    return o;
}

struct ScanCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    // HDF5 files: they record the command line as typed, which --scan
    // lengthens, and their chunks lie in the order the threads finish them:
    // compared by what a reader sees.
    std::vector<std::string> recording;
    int status = 0;
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScanOption : public ::testing::TestWithParam<ScanCase> {};

// From another directory with --scan, the same status, standard output,
// standard error and files, byte for byte, as in the scan directory with the
// same command line, and as in the scan directory without --scan (files
// that record the command line aside); nothing is made where the run starts.
TEST_P(ScanOption, FromElsewhereIsTheRunInTheScanDirectory)
{
    const ScanCase& c = GetParam();
    e2e::ScanDir scan;
    e2e::ScanDir elsewhere;
    MakeScan(scan);
    std::vector<std::string> with_scan = c.args;
    with_scan.insert(with_scan.end(), {"--scan", scan.path()});

    const Outcome plain = RunAndClear(scan.path(), scan.path(), c.program, c.args);
    ASSERT_EQ(plain.result.status, c.status) << plain.result.err;
    const Outcome inside = RunAndClear(scan.path(), scan.path(), c.program, with_scan);
    const Outcome outside = RunAndClear(elsewhere.path(), scan.path(), c.program, with_scan);

    EXPECT_EQ(plain.scan.empty(), c.status != 0);
    EXPECT_EQ(plain.result.err.empty(), c.status == 0);
    EXPECT_EQ(outside.here.size(), 0u);
    for (const Outcome* other : {&inside, &plain}) {
        EXPECT_EQ(outside.result.status, other->result.status);
        EXPECT_EQ(outside.result.out, other->result.out);
        EXPECT_EQ(outside.result.err, other->result.err);
    }
    std::map<std::string, std::string> files = outside.scan;
    std::map<std::string, std::string> inside_files = inside.scan;
    std::map<std::string, std::string> plain_files = plain.scan;
    for (const std::string& name : c.recording) {
        ASSERT_EQ(files.count(name), 1u) << name;
        const auto data = DataOf(files[name]);
        EXPECT_TRUE(data.has_value() && !data->empty()) << name;
        EXPECT_EQ(data, DataOf(inside_files[name])) << name;
        EXPECT_EQ(data, DataOf(plain_files[name])) << name;
        for (auto* made : {&files, &inside_files, &plain_files}) {
            made->erase(name);
        }
    }
    EXPECT_EQ(files, inside_files);
    EXPECT_EQ(files, plain_files);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ScanOption,
    ::testing::Values(
        // --quiet: the progress lines tell times, which differ run to run.
        ScanCase{"sinobatch_raw", "sinobatch", {"--quiet", "--centres"}, {}},
        ScanCase{"sinobatch_tiff", "sinobatch", {"--quiet", "--format", "tiff", "--layers", "1:3"},
                 {}},
        ScanCase{"sinobatch_hdf5", "sinobatch", {"--quiet", "--format", "hdf5"}, {"sinograms.h5"}},
        ScanCase{"sinobatch_split", "sinobatch", {"--quiet", "--format", "tiff", "--split", "1/2"},
                 {}},
        ScanCase{"sinobatch_past_the_rows", "sinobatch", {"--quiet", "--layers", "2:9"}, {}, 1},
        ScanCase{"sinobatch_missing_dark", "sinobatch", {"--quiet", "--dark", "no.img"}, {}, 1},
        ScanCase{"sinorecon_tiff", "sinorecon", {"--quiet", "--centre", "20.5"}, {}},
        ScanCase{"sinorecon_fit", "sinorecon", {"--quiet"}, {}},
        ScanCase{"sinorecon_hdf5", "sinorecon", {"--quiet", "--format", "hdf5"}, {"volume.h5"}},
        ScanCase{"sinorecon_past_the_rows", "sinorecon", {"--quiet", "--layers", "3:5"}, {}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// With --scan, --output-dir and --log given relative lie below the
// directory the run starts in; the scan directory is only read.
TEST(ScanOptionNames, RelativeNamesStayWithTheCurrentDirectory)
{
    e2e::ScanDir plain;
    e2e::ScanDir scan;
    e2e::ScanDir here;
    MakeScan(plain);
    MakeScan(scan);
    const e2e::RunResult expected = plain.Run("sinobatch", {"--quiet"});
    ASSERT_EQ(expected.status, 0) << expected.err;
    const auto before = Made(scan.path());

    const e2e::RunResult moved =
        here.Run("sinobatch", {"--quiet", "--scan", scan.path(), "--output-dir", "out"});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.err, expected.err);
    EXPECT_EQ(Made(scan.path()), before);
    EXPECT_EQ(Made(here.File("out")), Made(plain.path()));

    Clear(here.path());
    const e2e::RunResult logged =
        here.Run("sinobatch", {"--quiet", "--scan", scan.path(), "--log", "w.log"});
    EXPECT_EQ(logged.status, 0) << logged.err;
    EXPECT_TRUE(here.Exists("w.log"));
    EXPECT_FALSE(scan.Exists("w.log"));
    EXPECT_EQ(here.ReadText("w.log"), plain.ReadText("sinobatch.log"));
    auto made = Made(scan.path());
    auto plain_made = Made(plain.path());
    plain_made.erase("sinobatch.log");
    EXPECT_EQ(made, plain_made);
}

struct ScanRefusal {
    const char* name;
    const char* program;
    std::vector<std::string> args;  // SCAN stands for the scan directory's path
    int status;
    std::string err;  // SCAN likewise
};

void PrintTo(const ScanRefusal& c, std::ostream* os)
{
    *os << c.name;
}

std::string WithScan(const std::string& text, const std::string& scan)
{
    std::string out = text;
    for (size_t at = out.find("SCAN"); at != std::string::npos; at = out.find("SCAN", at + scan.size())) {
        out.replace(at, 4, scan);
    }
    return out;
}

class ScanOptionRefused : public ::testing::TestWithParam<ScanRefusal> {};

// Refused with the whole message, nothing made in either directory.
TEST_P(ScanOptionRefused, SaysWhatToGive)
{
    const ScanRefusal& c = GetParam();
    e2e::ScanDir scan;
    e2e::ScanDir here;
    MakeScan(scan);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(WithScan(arg, scan.path()));
    }
    const e2e::RunResult r = here.Run(c.program, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, WithScan(c.err, scan.path()));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Made(scan.path()).empty());
    EXPECT_TRUE(Made(here.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, ScanOptionRefused,
    ::testing::Values(
        ScanRefusal{"recon_given_the_directory",
                    "sinorecon",
                    {"SCAN"},
                    2,
                    "sinorecon: SCAN is a directory; FILE takes sinogram files: to reconstruct "
                    "the scan in it, give --scan SCAN\nRun with --help for more information.\n"},
        ScanRefusal{"recon_missing",
                    "sinorecon",
                    {"--scan", "SCAN/nosuch"},
                    2,
                    "sinorecon: cannot enter --scan SCAN/nosuch: No such file or directory; give "
                    "--scan the directory of the scan\n"},
        ScanRefusal{"batch_a_file",
                    "sinobatch",
                    {"--scan", "SCAN/output.log"},
                    2,
                    "sinobatch: cannot enter --scan SCAN/output.log: Not a directory; give "
                    "--scan the directory of the scan\n"},
        ScanRefusal{"batch_empty",
                    "sinobatch",
                    {"--scan", ""},
                    2,
                    "sinobatch: --scan takes the scan directory\nRun with --help for more "
                    "information.\n"},
        ScanRefusal{"recon_with_files",
                    "sinorecon",
                    {"--scan", "SCAN", "s0001.sin"},
                    2,
                    "sinorecon: --scan applies to a run from the scan, not to sinogram files\nRun "
                    "with --help for more information.\n"},
        ScanRefusal{"batch_merge",
                    "sinobatch",
                    {"--scan", "SCAN", "merge"},
                    2,
                    "sinobatch: merge takes no options of a run, such as --scan\nRun with --help "
                    "for more information.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
