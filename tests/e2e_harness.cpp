#include "e2e_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t got;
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
    unlink(pattern.c_str());
    return fd;
}

}  // namespace

std::string ProgramPath(const std::string& name)
{
    return std::string(SINO_BIN_DIR) + "/" + name;
}

RunResult Run(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
              const ChildLimits& limits)
{
    const std::string path = ProgramPath(name);
    std::vector<std::string> words;
    words.push_back(name);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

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
            struct rlimit l = {limits.open_files, limits.open_files};
            setrlimit(RLIMIT_NOFILE, &l);
        }
        if (limits.address_space != 0) {
            struct rlimit l = {limits.address_space, limits.address_space};
            setrlimit(RLIMIT_AS, &l);
        }
        if (chdir(dir.c_str()) != 0) {
            _exit(121);
        }
        execv(path.c_str(), argv.data());
        _exit(122);
    }
    int wstatus = 0;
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
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScanDir::~ScanDir()
{
    std::error_code ignored;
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
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string Counts(int nshot, int ni0, int total)
{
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
    return Format(p == Prog::kBlock ? "cannot read 'output.log' ! (%d)\n"
                                    : "canot read 'output.log' ! (%d)\n",
                  code);
}

void ExpectTimedErr(const std::string& err, const std::string& before, const std::string& after)
{
    static const std::regex timing(" Store Sinogram \t[0-9]+\\.[0-9]{6} / sec\n");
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
    for (int r = 0; r < rows; ++r) {
        for (uint16_t v : row) {
            image.pixels.push_back(r == layer ? v : static_cast<uint16_t>(9000 + number + r));
        }
    }
    return image;
}

}  // namespace e2e
