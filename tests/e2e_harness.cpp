/*
 * Runs the built programs as child processes for the end-to-end tests, and gives them scan
 * directories to work in. Run forks, sends the child's standard output and error to unlinked
 * temporary files, applies ChildLimits in the child, waits, and then reads both files back into a
 * RunResult; Start forks the same way but neither waits nor captures output. ScanDir is a fresh
 * temporary directory that is removed with all its contents when the object ends; its writes go
 * through scanwriter and throw on failure. SmallDisk mounts a tmpfs over such a directory when
 * running as root, and LeaveFree fills it so that a set number of bytes stay free. The remaining
 * functions build the texts the programs are expected to print, so tests can compare standard
 * error byte for byte.
 */
#include "tests/e2e_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

namespace e2e {

namespace {

std::string ReadAll(int fd)
{
    std::string text;
    // The child wrote through a copy of this descriptor, which shares its file offset, so the
    // offset sits at the end; without the rewind the first read would return nothing.
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t got;
    // The loop stops at end of file (0) or on an error (-1); on an error it returns whatever was
    // read up to that point.
    while ((got = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(got));
    }
    return text;
}

int TempFile()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sino-out-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    // The name is removed at once, so the file lives only as long as the descriptor and nothing is
    // left in the temporary directory, even if the test aborts.
    unlink(pattern.c_str());
    return fd;
}

}  // namespace

std::string ProgramPath(const std::string& name)
{
    return std::string(SINO_BIN_DIR) + "/" + name;
}

ExecArgs::ExecArgs(const std::string& name, const std::vector<std::string>& args) : words_{name}
{
    // All words are added before any pointer is taken, because an insert can reallocate the
    // strings; copying is deleted because a copy's pointers would still point into the original's
    // words.
    words_.insert(words_.end(), args.begin(), args.end());
    for (std::string& w : words_) {
        pointers_.push_back(w.data());
    }
    pointers_.push_back(nullptr);
}

pid_t Start(const std::string& dir, const std::string& name, const std::vector<std::string>& args)
{
    const std::string path = ProgramPath(name);
    ExecArgs argv(name, args);
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened read-write because the one descriptor serves as input and as both outputs;
        // closefrom then also closes null_fd itself, which is 3 or higher.
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        closefrom(3);
        if (chdir(dir.c_str()) != 0) {
            // Exit 121 means chdir failed and 122 means execv failed, so a failure of the harness
            // can be told apart from an exit of the program.
            _exit(121);
        }
        execv(path.c_str(), argv.argv());
        _exit(122);
    }
    return pid;
}

RunResult Run(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
              const ChildLimits& limits)
{
    const std::string path = ProgramPath(name);
    ExecArgs argv(name, args);

    // Created before the fork so that the parent keeps both descriptors and can read what the
    // child wrote after it exits.
    int out_fd = TempFile();
    int err_fd = TempFile();
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // The programs count their open files from the standard three.
        closefrom(3);
        if (limits.open_files != 0) {
            // Soft and hard limits are set to the same value, so the program cannot raise its own
            // limit back.
            struct rlimit l = {limits.open_files, limits.open_files};
            setrlimit(RLIMIT_NOFILE, &l);
        }
        if (limits.address_space != 0) {
            struct rlimit l = {limits.address_space, limits.address_space};
            setrlimit(RLIMIT_AS, &l);
        }
        if (limits.file_size != 0) {
            struct rlimit l = {limits.file_size, limits.file_size};
            setrlimit(RLIMIT_FSIZE, &l);
            // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
            // process.
            signal(SIGXFSZ, SIG_IGN);
        }
        if (chdir(dir.c_str()) != 0) {
            _exit(121);
        }
        if (limits.alarm_seconds != 0) {
            alarm(limits.alarm_seconds);  // kept across execv
        }
        execv(path.c_str(), argv.argv());
        _exit(122);
    }
    int wstatus = 0;
    // Retried until waitpid succeeds, so a wait interrupted by a signal (EINTR) does not lose the
    // child's status.
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    RunResult result;
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signalled = true;
        result.status = 128 + WTERMSIG(wstatus);
    }
    result.out = ReadAll(out_fd);
    result.err = ReadAll(err_fd);
    close(out_fd);
    close(err_fd);
    return result;
}

ScanDir::ScanDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sino-scan-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the path of the directory
    // it created.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScanDir::~ScanDir()
{
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

void ScanDir::WriteImage(const std::string& name, const scanwriter::HipicImage& image) const
{
    if (!scanwriter::WriteHipic(File(name), image)) {
        throw std::runtime_error("cannot write " + name);
    }
}

void ScanDir::WriteLog(const std::vector<scanwriter::LogLine>& lines, const std::string& eol) const
{
    if (!scanwriter::WriteLog(File("output.log"), lines, eol)) {
        throw std::runtime_error("cannot write output.log");
    }
}

void ScanDir::WriteText(const std::string& name, const std::string& text) const
{
    if (!scanwriter::WriteText(File(name), text)) {
        throw std::runtime_error("cannot write " + name);
    }
}

void ScanDir::WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    if (!scanwriter::WriteBytes(File(name), bytes)) {
        throw std::runtime_error("cannot write " + name);
    }
}

std::optional<std::vector<uint8_t>> ScanDir::Read(const std::string& name) const
{
    // Gives nullopt only when the file cannot be opened; an empty file gives an empty vector.
    std::ifstream in(File(name), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> ScanDir::ReadText(const std::string& name) const
{
    auto bytes = Read(name);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

bool ScanDir::Exists(const std::string& name) const
{
    return std::filesystem::exists(File(name));
}

void ScanDir::Remove(const std::string& name) const
{
    std::filesystem::remove(File(name));
}

std::vector<uint8_t> DoubleBytes(const std::vector<double>& values)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * 8);
    for (double v : values) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        }
    }
    return bytes;
}

std::vector<double> BytesToDoubles(const std::vector<uint8_t>& bytes)
{
    // Trailing bytes that do not fill a whole double are ignored: 17 bytes give 2 values.
    std::vector<double> values(bytes.size() / 8);
    for (size_t k = 0; k < values.size(); ++k) {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits |= static_cast<uint64_t>(bytes[8 * k + i]) << (8 * i);
        }
        std::memcpy(&values[k], &bits, 8);
    }
    return values;
}

const char* NameOf(Prog p)
{
    return p == Prog::kStream ? "sinostream" : p == Prog::kBlock ? "sinoblock" : "sinolarge";
}

int BitOf(Prog p)
{
    return p == Prog::kStream ? kStreamBit : p == Prog::kBlock ? kBlockBit : kLargeBit;
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first vsnprintf only measures the length; it consumes args, which is why the va_copy
    // made above is used for the second call. That call writes length + 1 bytes, the last being
    // the terminator the string already has room for. Example: Format("s%04d.sin", 3) measures 9
    // and gives "s0003.sin".
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string Counts(int nshot, int ni0, int total)
{
    // The space before the newline is part of the expected line.
    return Format(" nshot = %d, NI0 = %d, total = %d \n", nshot, ni0, total);
}

std::vector<std::string> LayerArgs(Prog p, const std::string& layer)
{
    if (p == Prog::kStream) {
        return {layer, "0"};
    }
    return {layer};
}

std::string LayerLine(Prog p, int layer)
{
    return p == Prog::kBlock ? Format("layer = %d, ", layer) : std::string();
}

std::string LogFailure(Prog p, int code)
{
    // The two spellings are kept letter for letter as each program prints them, since tests
    // compare the bytes.
    return Format(p == Prog::kBlock ? "cannot read 'output.log' ! (%d)\n"
                                    : "canot read 'output.log' ! (%d)\n",
                  code);
}

void ExpectTimedErr(const std::string& err, const std::string& before, const std::string& after)
{
    static const std::regex timing(" Store Sinogram \t[0-9]+\\.[0-9]{6} / sec\n");
    // Asserted first so that neither substr call can run past the end of err; the middle part must
    // then match the whole pattern, e.g. " Store Sinogram \t0.123456 / sec\n".
    ASSERT_GE(err.size(), before.size() + after.size()) << err;
    EXPECT_EQ(err.substr(0, before.size()), before);
    EXPECT_EQ(err.substr(err.size() - after.size()), after);
    const std::string middle =
        err.substr(before.size(), err.size() - before.size() - after.size());
    EXPECT_TRUE(std::regex_match(middle, timing)) << "timing line: '" << middle << "'";
}

scanwriter::HipicImage LayerImage(const std::vector<uint16_t>& row, int rows, int layer, int number,
                                  const std::string& comment)
{
    scanwriter::HipicImage image;
    image.width = static_cast<int>(row.size());
    image.rows = rows;
    image.comment = comment;
    // Pixels are stored row after row. Example: row {1, 2, 3}, 2 rows, layer 1, number 5 gives row
    // 0 = 9005 9005 9005 and row 1 = 1 2 3.
    for (int r = 0; r < rows; ++r) {
        for (uint16_t v : row) {
            image.pixels.push_back(r == layer ? v : static_cast<uint16_t>(9000 + number + r));
        }
    }
    return image;
}

}  // namespace e2e

namespace e2e {

std::vector<std::string> HiddenEntries(const ScanDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // Entries from a directory iterator always have non-empty names, so name[0] is in range;
        // the names come in the iterator's order, which is unspecified.
        if (name[0] == '.') {
            names.push_back(name);
        }
    }
    return names;
}

std::map<std::string, std::string> Contents(const ScanDir& dir)
{
    // Keyed by name, so two snapshots compare equal whatever order the directory lists its entries
    // in; an entry that Read cannot open is marked rather than skipped.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        const auto bytes = dir.Read(name);
        files[name] = bytes ? std::string(bytes->begin(), bytes->end()) : "(unreadable)";
    }
    return files;
}

SmallDisk::SmallDisk(const std::string& path, const std::string& size) : path_(path)
{
    // Without root no mount is tried; why_not then holds the reason, and the tests skip when it is
    // non-empty.
    if (geteuid() != 0) {
        reason_ = "mounting a small file system needs root";
        return;
    }
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
        reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk()
{
    if (mounted_) {
        // A detached (lazy) unmount does not fail while a file is still open on the disk. In the
        // full-disk tests the SmallDisk is declared after its ScanDir, so it is unmounted before
        // the directory is removed.
        umount2(path_.c_str(), MNT_DETACH);
    }
}

size_t SmallDisk::FreeBytes() const
{
    struct statvfs info {};
    if (statvfs(path_.c_str(), &info) != 0) {
        return 0;
    }
    // Blocks available times block size; a failed statvfs reports 0.
    return static_cast<size_t>(info.f_bavail) * info.f_bsize;
}

void SmallDisk::LeaveFree(const ScanDir& dir, size_t room) const
{
    // The old filler is removed first so that its space counts as free before the new size is
    // worked out. Example: 1,048,576 bytes free and room 8192 give a filler of 1,040,384 bytes.
    dir.Remove("filler");
    const size_t free_bytes = FreeBytes();
    ASSERT_GE(free_bytes, room);
    dir.WriteBytes("filler", std::vector<uint8_t>(free_bytes - room, 0x5a));
    // The exact check holds when the filler fills whole blocks, as it does when free space and
    // room are both multiples of the page size; the tests pass multiples of 4096.
    ASSERT_EQ(FreeBytes(), room);
}

std::string CannotOpen(const std::string& reason)
{
    return "cannot be opened: " + reason;
}

std::string PastEnd(int rows, int layer)
{
    // Example: rows 3, layer 5 gives "has 3 rows (0 to 2); layer 5 is past the last row".
    if (rows == 0) {
        return Format("holds no complete row; layer %d is past its end", layer);
    }
    return Format("has %d rows (0 to %d); layer %d is past the last row", rows, rows - 1, layer);
}

std::string LogMissingAdvice()
{
    return "output.log: no such file in this directory; run the program in the scan directory\n";
}

std::string DarkAdvice(const std::string& program, const std::string& dark, const std::string& problem)
{
    std::string remedy;
    // rfind with position 0 tests whether problem starts with the text: a problem that does not
    // start with "cannot be opened", such as PastEnd's, gets the layer advice.
    if (problem.rfind("cannot be opened", 0) != 0) {
        remedy = "Choose a layer that the dark image holds.";
    } else if (program == "sinostream") {
        remedy = "Run the program in the scan directory, which holds dark.img.";
    } else {
        remedy = "Run the program in the scan directory, or give the dark image's name as the "
                 "third argument.";
    }
    return dark + " " + problem + "\n" + remedy + "\n";
}

namespace {

// What became of the outputs when the walk stopped.
std::string WalkLeft(const std::string& program, int layer)
{
    // sinostream writes rows into its output as it goes, so its file holds part of the work; for
    // the other programs nothing has been written.
    return program == "sinostream"
               ? Format("s%04d.sin holds only the rows made before it; sino.tmp is as it was.\n",
                        layer)
               : Format("Nothing was written: s%04d.sin and sino.tmp are as they were.\n", layer);
}

}  // namespace

std::string WalkAdvice(const std::string& program, const std::string& image,
                       const std::string& problem, int layer)
{
    return image + " " + problem +
           "\nEvery image that output.log places between two I0 images must be a complete image "
           "of this scan.\n" +
           WalkLeft(program, layer);
}

std::string OutsideSeriesAdvice(const std::string& program, int number, int total, int layer)
{
    return Format("output.log places image %d in the walk, outside the series 1 to %d.\n"
                  "Correct output.log.\n",
                  number, total) +
           WalkLeft(program, layer);
}

std::string TableOpenAdvice(const std::string& image, const std::string& problem, int total,
                            const std::string& dark)
{
    return Format("%s %s\nsinoblock opens every image from 1 to %d and the dark image %s at "
                  "start:\neach must be in the scan directory.\n",
                  image.c_str(), problem.c_str(), total, dark.c_str());
}

std::string OutputAdvice(const std::string& program, const std::string& file,
                         const std::string& reason, int layer, const std::string& remedy,
                         bool written)
{
    // Example: sinostream, file s0002.sin, written true gives "s0002.sin holds only the rows
    // written before the failure."
    const bool whole = program != "sinostream" || !written;
    std::string left;
    if (file == "sino.tmp") {
        left = Format(whole ? "s%04d.sin is complete; sino.tmp is as it was."
                            : "s%04d.sin is complete; sino.tmp may be incomplete.",
                      layer);
    } else {
        left = Format(whole ? "s%04d.sin and sino.tmp are as they were."
                            : "s%04d.sin holds only the rows written before the failure.",
                      layer);
    }
    return file + " cannot be written: " + reason + "\n" + left + "\n" + remedy + "\n";
}

std::string FreeSpaceRemedy()
{
    return "Free space on the disk of the scan directory, then run again.";
}

std::string DirectoryRemedy(const std::string& file)
{
    return "Remove or rename the directory " + file + ", then run again.";
}

std::string CentreAdvice(const std::string& program, const std::string& image, int index,
                         const std::string& problem, int total, bool run_ends)
{
    static const char* const kRoles[4] = {
        "the open-beam image of the 0-degree pair", "the 0-degree image of the centre pair",
        "the open-beam image of the 180-degree pair", "the 180-degree image of the centre pair"};
    // index picks one of the four roles and must be 0 to 3; an empty problem points the reader to
    // the lines printed above.
    std::string lines = image + ", " + kRoles[index] + ", " +
                        (problem.empty() ? "cannot be read (see the lines above)" : problem) + "; ";
    lines += run_ends ? program + " stops without a centre: sino.tmp is as it was.\n"
                      : std::string("the centre in sino.tmp is -1.\n");
    // Example: total 720 names images 1, 2, 719 and 720.
    lines += Format("The centre estimate reads images 1, 2, %d and %d: put them in the scan "
                    "directory and run again, or enter the centre in sino.tmp yourself.\n",
                    total - 1, total);
    return lines;
}

}  // namespace e2e
