// Runs the real programs in scan directories that the tests write.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/scanwriter.h"

namespace e2e {

struct RunResult {
    int status = -1;       // exit status 0..255; 128 + signal when killed
    bool signalled = false;
    std::string out;       // standard output, every byte
    std::string err;       // standard error, every byte
};

// Path of a built program: "sinostream", "sinoblock", "sinolarge", "makescan".
std::string ProgramPath(const std::string& name);

// Limits put on the child before it starts (0: leave as inherited).
struct ChildLimits {
    unsigned long open_files = 0;     // soft and hard RLIMIT_NOFILE
    unsigned long address_space = 0;  // RLIMIT_AS in bytes
    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored: a write past it fails as
    // on a full disk.
    unsigned long file_size = 0;
    // SIGALRM after this many seconds, which ends a child that hangs (the
    // result is then signalled): a bound that keeps a broken run from
    // hanging the suite, not a measure of speed.
    unsigned int alarm_seconds = 0;
};

// The argument vector of a child: argv[0] = `name`, then `args`, ending in
// null as execv wants; the words live as long as the record.
class ExecArgs {
public:
    ExecArgs(const std::string& name, const std::vector<std::string>& args);
    ExecArgs(const ExecArgs&) = delete;
    ExecArgs& operator=(const ExecArgs&) = delete;
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// Runs `name` with argv[0] = name and the given arguments, in `dir`, with no
// file descriptors but the standard three and standard input from /dev/null.
RunResult Run(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
              const ChildLimits& limits = {});

// Starts `name` with the given arguments in `dir`, its standard streams on
// /dev/null, without waiting for it; its process id (the caller reaps it).
pid_t Start(const std::string& dir, const std::string& name, const std::vector<std::string>& args);

// A fresh directory under the system temporary directory, removed at the end.
class ScanDir {
public:
    ScanDir();
    ~ScanDir();
    ScanDir(const ScanDir&) = delete;
    ScanDir& operator=(const ScanDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

    void WriteImage(const std::string& name, const scanwriter::HipicImage& image) const;
    void WriteLog(const std::vector<scanwriter::LogLine>& lines, const std::string& eol = "\n") const;
    void WriteText(const std::string& name, const std::string& text) const;
    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::optional<std::vector<uint8_t>> Read(const std::string& name) const;
    std::optional<std::string> ReadText(const std::string& name) const;
    bool Exists(const std::string& name) const;
    void Remove(const std::string& name) const;

    RunResult Run(const std::string& program, const std::vector<std::string>& args,
                  const ChildLimits& limits = {}) const
    {
        return e2e::Run(path_, program, args, limits);
    }

private:
    std::string path_;
};

// The three programs, and what each prints of its own before the scan log.
enum class Prog { kStream, kBlock, kLarge };
inline constexpr Prog kAllPrograms[] = {Prog::kStream, Prog::kBlock, Prog::kLarge};
const char* NameOf(Prog p);
inline void PrintTo(Prog p, std::ostream* os) { *os << NameOf(p); }

// A program's bit in the masks that say which programs a case applies to.
enum ProgramBit { kStreamBit = 1, kBlockBit = 2, kLargeBit = 4 };
int BitOf(Prog p);

// printf into a string of any length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The counts line every program prints after reading output.log.
std::string Counts(int nshot, int ni0, int total);

// sinostream takes a blackarea after the layer; the others the layer alone.
std::vector<std::string> LayerArgs(Prog p, const std::string& layer);

// What sinoblock prints on stdout before it reads output.log.
std::string LayerLine(Prog p, int layer);

// The line of a failed output.log read, in each program's own spelling.
std::string LogFailure(Prog p, int code);

// Standard error of a run that reached its statistics: `before`, the timing
// line (its value matched by pattern), then `after`.
void ExpectTimedErr(const std::string& err, const std::string& before, const std::string& after);

// An image of `rows` rows whose row `layer` is `row`; every other row holds
// 9000 + number + its index, values that no correct read of the layer returns.
scanwriter::HipicImage LayerImage(const std::vector<uint16_t>& row, int rows, int layer, int number,
                                  const std::string& comment);

// Little-endian bytes of the doubles, as a sinogram file holds them.
std::vector<uint8_t> DoubleBytes(const std::vector<double>& values);

// The doubles of a sinogram file's bytes.
std::vector<double> BytesToDoubles(const std::vector<uint8_t>& bytes);

}  // namespace e2e

namespace e2e {

// Names in the directory that begin with a dot: temporaries left behind.
std::vector<std::string> HiddenEntries(const ScanDir& dir);

// Every entry of the directory with its bytes.
std::map<std::string, std::string> Contents(const ScanDir& dir);

// A tmpfs of its own (`size` as mount takes it, "1m") mounted over a
// directory, unmounted at the end; only root can mount one.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& path, const std::string& size = "1m");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why there is no disk ("" when it is mounted).
    const std::string& why_not() const { return reason_; }

    // Bytes the disk has free.
    size_t FreeBytes() const;

    // Fills the disk (a file "filler" in `dir`, replaced each time) so that
    // `room` bytes stay free.
    void LeaveFree(const ScanDir& dir, size_t room) const;

private:
    std::string path_;
    std::string reason_;
    bool mounted_ = false;
};

// ---- the plain-words lines a failed run adds on standard error, after its own

// What the lines say of an image: why it cannot be opened, or where the layer
// lies past its rows.
std::string CannotOpen(const std::string& reason);  // e.g. "No such file or directory"
std::string PastEnd(int rows, int layer);

// output.log is missing.
std::string LogMissingAdvice();

// The dark row failed for `problem`.
std::string DarkAdvice(const std::string& program, const std::string& dark, const std::string& problem);

// Image `image` of the walk failed for `problem`; the run ends.
std::string WalkAdvice(const std::string& program, const std::string& image,
                       const std::string& problem, int layer);

// The walk reached image `number`, outside the series 1 to total.
std::string OutsideSeriesAdvice(const std::string& program, int number, int total, int layer);

// sinoblock could not open `image` of its series.
std::string TableOpenAdvice(const std::string& image, const std::string& problem, int total,
                            const std::string& dark);

// The sinogram file or sino.tmp (`file`) could not be written for `reason`,
// a system text such as "No space left on device"; `remedy` the last line.
// written: sinostream's file had been created in place when a write failed.
std::string OutputAdvice(const std::string& program, const std::string& file,
                         const std::string& reason, int layer, const std::string& remedy,
                         bool written = false);
std::string FreeSpaceRemedy();
std::string DirectoryRemedy(const std::string& file);

// Image `image`, the index-th (0 to 3) of the centre estimate, failed for
// `problem` ("" when the reader's lines say it); run_ends for sinoblock's image 1.
std::string CentreAdvice(const std::string& program, const std::string& image, int index,
                         const std::string& problem, int total, bool run_ends);

}  // namespace e2e
