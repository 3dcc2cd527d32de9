// HDF5 files that ask for more than they hold, or that were damaged: a
// --layers request far past the file's layers, a volume that declares far
// more slices than its bytes, and single bytes of real files changed. Each
// run ends by itself, under a guard against a hang, with a refusal or a
// result, never by a signal, and leaves no output behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

namespace fs = std::filesystem;

// Names of every entry under the directory.
std::set<std::string> Entries(const e2e::ScanDir& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        names.insert(fs::relative(entry.path(), dir.path()).string());
    }
    return names;
}

// A guard: a run that takes longer has hung (the runs here take a second).
constexpr unsigned kGuardSeconds = 120;

// The whole of a file descriptor's file, from its start.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// e2e::Run with a guard against a hang: SIGALRM, which the programs leave at
// its default and which execv keeps, ends the child after `seconds`; and an
// address-space cap of `memory` bytes.
e2e::RunResult RunGuarded(const e2e::ScanDir& dir, const std::string& name,
                          const std::vector<std::string>& args, unsigned long memory,
                          unsigned seconds = kGuardSeconds)
{
    const std::string path = e2e::ProgramPath(name);
    e2e::ExecArgs argv(name, args);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_RDONLY), 0);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        closefrom(3);
#ifndef SINO_SANITIZED
        // The sanitizers' shadow memory needs more address space than any cap.
        const struct rlimit cap = {memory, memory};
        setrlimit(RLIMIT_AS, &cap);
#else
        (void)memory;
#endif
        if (chdir(dir.path().c_str()) != 0) {
            _exit(121);
        }
        alarm(seconds);
        execv(path.c_str(), argv.argv());
        _exit(122);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    e2e::RunResult result;
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signalled = true;
        result.status = 128 + WTERMSIG(wstatus);
    }
    result.out = ReadAll(fileno(out));
    result.err = ReadAll(fileno(err));
    std::fclose(out);
    std::fclose(err);
    return result;
}

TEST(HostileHdf5, LayersPastTheFileAreRefusedBeforeAnythingIsMade)
{
    e2e::ScanDir dir;
    ASSERT_EQ(dir.Run("makescan", {".", "--width", "32", "--rows", "4", "--shots", "30"}).status, 0);
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet", "--format", "hdf5", "--layers", "0:3"}).status, 0);
    const std::set<std::string> before = Entries(dir);
    struct Case {
        const char* layers;
        int missing;
    };
    // A stride of a million layers, a billion layers (whose list alone would
    // fill memory), and a range that begins inside the file and ends past it.
    for (const Case& c : {Case{"0:999999999:1000", 1000}, Case{"0:999999999", 4}, Case{"2:5", 4}}) {
        const e2e::RunResult r = RunGuarded(
            dir, "sinorecon", {"--quiet", "--centre", "16", "sinograms.h5", "--layers", c.layers},
            2UL << 30);
        EXPECT_FALSE(r.signalled) << c.layers << ": ended by signal " << r.status - 128;
        EXPECT_EQ(r.status, 2) << c.layers;
        EXPECT_EQ(r.err, "sinorecon: sinograms.h5 holds no layer " + std::to_string(c.missing) +
                             " (its layers are 0 to 3)\n")
            << c.layers;
        EXPECT_EQ(r.out, "") << c.layers;
        EXPECT_EQ(Entries(dir), before) << c.layers << " wrote something";
    }
}

// A volume file of sinorecon's layout whose /exchange/data declares
// `slices` x 256 x 256 float32 values: chunked by slice with only the first
// chunk written, or contiguous with no storage at all. A few hundred KB.
void WriteHollowVolume(const std::string& path, hsize_t slices, bool chunked)
{
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    const hid_t make_parents = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(make_parents, 1);
    const hsize_t dims[3] = {slices, 256, 256};
    const hsize_t chunk[3] = {1, 256, 256};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
    if (chunked) {
        H5Pset_chunk(create, 3, chunk);
    } else {
        H5Pset_alloc_time(create, H5D_ALLOC_TIME_LATE);
    }
    H5Pset_fill_time(create, H5D_FILL_TIME_NEVER);
    const hid_t data = H5Dcreate2(file, "/exchange/data", H5T_IEEE_F32LE, space, make_parents,
                                  create, H5P_DEFAULT);
    ASSERT_GE(data, 0);
    if (chunked) {
        std::vector<float> slice(256 * 256, 1.0f);
        const hsize_t start[3] = {0, 0, 0};
        const hid_t memory = H5Screate_simple(3, chunk, nullptr);
        H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, chunk, nullptr);
        EXPECT_GE(H5Dwrite(data, H5T_NATIVE_FLOAT, memory, space, H5P_DEFAULT, slice.data()), 0);
        H5Sclose(memory);
    }
    H5Dclose(data);
    H5Pclose(create);
    H5Sclose(space);
    H5Pclose(make_parents);
    H5Fclose(file);
}

TEST(HostileHdf5, VolumeDeclaringMoreThanItsBytesIsRefused)
{
    for (const bool chunked : {true, false}) {
        e2e::ScanDir dir;
        WriteHollowVolume(dir.File("big.h5"), 1 << 20, chunked);
        const auto bytes = fs::file_size(dir.File("big.h5"));
        ASSERT_LT(bytes, 1u << 20);
        const std::set<std::string> before = Entries(dir);
        // The 8 GB it used to take cannot be had.
        const e2e::RunResult r = RunGuarded(dir, "sinoview", {"volume", "big.h5"}, 2UL << 30);
        EXPECT_FALSE(r.signalled) << chunked;
        EXPECT_EQ(r.status, 1) << chunked;
        EXPECT_EQ(r.err, "sinoview: big.h5: /exchange/data declares 1048576 x 256 x 256 values "
                         "of 4 bytes, which the file of " + std::to_string(bytes) +
                             " bytes does not hold; it is damaged or was not written whole\n")
            << chunked;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Entries(dir), before);
    }
}

// The first place in `bytes` where `values` lie as consecutive
// little-endian 8-byte numbers, as the library writes a dataspace's
// extents; npos when they are not there.
size_t FindExtents(const std::vector<uint8_t>& bytes, const std::vector<uint64_t>& values)
{
    std::vector<uint8_t> pattern;
    for (const uint64_t value : values) {
        for (int k = 0; k < 8; ++k) {
            pattern.push_back(static_cast<uint8_t>(value >> (8 * k)));
        }
    }
    const auto found = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    return found == bytes.end() ? std::string::npos : static_cast<size_t>(found - bytes.begin());
}

TEST(HostileHdf5, AMutantDeclaringAHugeShapeIsRefusedBeforeAnythingIsSized)
{
    e2e::ScanDir dir;
    ASSERT_EQ(dir.Run("makescan", {".", "--width", "16", "--rows", "2", "--shots", "12"}).status, 0);
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet", "--format", "hdf5", "--layers", "0:1"}).status, 0);
    std::vector<uint8_t> bytes = dir.Read("sinograms.h5").value();
    const size_t at = FindExtents(bytes, {2, 12, 16});
    ASSERT_NE(at, std::string::npos) << "the extents of /exchange/data are not in the file";
    // One byte of the shots' extent: 12 shots become 16711692, a layer of
    // 2 GB for a file of 16 KB, which a cap of 1 GiB cannot give.
    bytes[at + 8 + 2] ^= 0xff;
    dir.WriteBytes("m.h5", bytes);
    const std::set<std::string> before = Entries(dir);
    const e2e::RunResult r = RunGuarded(
        dir, "sinoview", {"sinogram", "m.h5", "--layer", "0", "-o", "m.png"}, 1UL << 30);
    EXPECT_FALSE(r.signalled) << "signal " << r.status - 128;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sinoview: m.h5: /exchange/data declares 2 x 16711692 x 16 values of 4 "
                     "bytes, which the file of " + std::to_string(bytes.size()) +
                         " bytes does not hold; it is damaged or was not written whole\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Entries(dir), before);
}

// Single bytes of a small volume and a small sinogram file, as sinorecon
// and sinobatch write them, each inverted in turn (a fixed set: every 13th
// byte of the first 4 KiB, the superblock, the object headers and the chunk
// index), then read by sinoview. Each run refuses or draws; none ends by a
// signal or hangs. Mutants found to crash inside the HDF5 library itself,
// where no check from outside it can reach, are listed in
// docs/hostile-files.md and left out here (library_crashes).
struct MutantRun {
    const char* file;
    std::vector<std::string> args;  // of sinoview; "m.h5" is the mutant
    std::set<size_t> library_crashes;
};

TEST(HostileHdf5, SingleByteMutantsNeverCrashOrHang)
{
#ifdef SINO_SANITIZED
    // The sanitizers' interceptors catch the library's own faults on some
    // mutants (docs/hostile-files.md), which the plain build survives: the
    // sweep guards the plain build, and the fuzz target the rest.
    GTEST_SKIP() << "faults inside the HDF5 library end a sanitized run";
#endif
    e2e::ScanDir made;
    ASSERT_EQ(made.Run("makescan", {".", "--width", "16", "--rows", "2", "--shots", "12"}).status, 0);
    ASSERT_EQ(made.Run("sinobatch", {"--quiet", "--format", "hdf5", "--layers", "0:1"}).status, 0);
    ASSERT_EQ(made.Run("sinorecon", {"--quiet", "--centre", "8", "--format", "hdf5", "--layers",
                                     "0:1"}).status, 0);
    const std::vector<MutantRun> runs = {
        {"volume.h5", {"volume", "m.h5", "-o", "m.png"}, {}},
        // Byte 3822: the global heap address of the string attribute "axes",
        // which H5Aread follows (H5HG_read) before anything can be asked.
        {"sinograms.h5", {"sinogram", "m.h5", "--layer", "0", "-o", "m.png"}, {3822}},
    };
    for (const MutantRun& run : runs) {
        const std::vector<uint8_t> bytes = made.Read(run.file).value();
        e2e::ScanDir dir;
        int refused = 0;
        for (size_t at = 0; at < std::min<size_t>(bytes.size(), 4096); at += 13) {
            if (run.library_crashes.count(at) > 0) {
                continue;
            }
            std::vector<uint8_t> mutant = bytes;
            mutant[at] ^= 0xff;
            dir.WriteBytes("m.h5", mutant);
            const e2e::RunResult r = RunGuarded(dir, "sinoview", run.args, 4UL << 30, 60);
            EXPECT_FALSE(r.signalled) << run.file << " byte " << at << ": "
                                      << (r.status == 128 + SIGALRM ? "hung" : "signal")
                                      << " " << r.status - 128 << "\n" << r.err;
            EXPECT_TRUE(r.status == 0 || r.status == 1) << run.file << " byte " << at << "\n" << r.err;
            refused += r.status == 1;
            dir.Remove("m.png");
        }
        EXPECT_GT(refused, 0) << run.file << ": no mutant was refused";
    }
}

}  // namespace
