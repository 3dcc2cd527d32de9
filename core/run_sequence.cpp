#include "core/run_sequence.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/failure_advice.h"
#include "core/image_row.h"
#include "core/run_summary.h"
#include "core/scan_log.h"
#include "core/sinotools_version.h"
#include "core/store_projection.h"

namespace {

// The one RunState of the process.
RunState g_run;

// sinoblock keeps every image open; 2048 streams, the standard three included.
// With the dark image and the sinogram file, 2043 images fit.
constexpr int kOpenStreamLimit = 2048;

// Returns the limit in force afterwards. Without the right to raise the hard
// limit, the soft limit goes as far as the hard one allows.
rlim_t RaiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return kOpenStreamLimit;
    }
    struct rlimit wanted = limit;
    wanted.rlim_cur = kOpenStreamLimit;
    if (wanted.rlim_max != RLIM_INFINITY && wanted.rlim_max < kOpenStreamLimit) {
        wanted.rlim_max = kOpenStreamLimit;
    }
    if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        wanted.rlim_cur = limit.rlim_max;
        wanted.rlim_max = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &wanted);
    }
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return kOpenStreamLimit;
    }
    return limit.rlim_cur;
}

#ifndef SINO_FUZZING  // the fuzzer's own handlers end its runs
// An interrupted run removes the output it was writing under a temporary name
// (unlink is safe in a handler), then ends as the signal would have ended it.
void RemovePendingOutputAndEnd(int signal_number)
{
    if (g_run.pending_temp[0] != '\0') {
        unlink(g_run.pending_temp);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Signals that the process was started ignoring stay ignored.
void RemovePendingOutputOnSignals()
{
    struct sigaction action {};
    action.sa_handler = RemovePendingOutputAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
    }
}
#endif

// Files opened while a standard stream is closed would take its descriptor,
// and console text would land in them: every one of the three is kept open.
void KeepStandardStreamsOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

void PrintUsageLines(const Edition& ed, const char* program, FILE* stream)
{
    if (ed.takes_blackarea) {
        std::fprintf(stream, "usage : %s layer blackarea\n", program);
    } else {
        std::fprintf(stream, "usage : %s layer (head) (dark)\n", program);
        std::fprintf(stream, "default head=q, dark=dark.img\n");
    }
}

void PrintUsage(const Edition& ed, const char* program)
{
    std::fprintf(stderr, "parameter was wrong!!!\n");
    PrintUsageLines(ed, program, stderr);
}

void PrintHelp(const Edition& ed, const char* program)
{
    PrintUsageLines(ed, program, stdout);
    std::fputs(ed.purpose, stdout);
    std::fprintf(stdout,
                 "README.md of sinotools describes the scan directory, the outputs and what to do "
                 "when something goes wrong; see also man %s.\n",
                 ed.program);
}

bool AsksForHelp(int args, char** argv)
{
    return args == 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

// Alone only: with other arguments it is refused as any argument without a digit.
bool AsksForVersion(int args, char** argv)
{
    return args == 1 && std::strcmp(argv[1], "--version") == 0;
}

// An argument without a digit after its white space and sign (--help, abc,
// "") would convert to 0 and run as layer 0, overwriting its files.
bool HoldsNumber(const char* text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) {
        ++p;
    }
    if (*p == '+' || *p == '-') {
        ++p;
    }
    return std::isdigit(*p) != 0;
}

// Names are held whole up to kMaxNameLength characters and never cut.
bool CopyName(char* field, const char* label, const char* value)
{
    const size_t length = std::strlen(value);
    if (length > static_cast<size_t>(kMaxNameLength)) {
        std::fprintf(stderr, "%s '%s' is too long: %zu characters, at most %d\n", label, value,
                     length, kMaxNameLength);
        return false;
    }
    std::snprintf(field, kNameRoom, "%s", value);
    return true;
}

// Opens images 1..total into slots 0..total-1 and the dark image into slot total.
bool OpenImageTable(RunState& run, rlim_t stream_limit)
{
    const int total = run.catalog.total;
    for (int slot = 0; slot <= total; ++slot) {
        if (slot < total) {
            BuildImageName(run, slot + 1, run.image_name, sizeof run.image_name);
        } else {
            std::snprintf(run.image_name, sizeof run.image_name, "%s", run.dark);
        }
        FILE* file = std::fopen(run.image_name, "rb");
        if (!file) {
            const bool no_room = errno == EMFILE;
            std::printf("\ncannot open %s for input\n", run.image_name);
            const bool missing_or_unreadable = !no_room;
            if (no_room) {
                std::fprintf(stderr,
                             "no room for more open files: %d images and the dark image are "
                             "kept open, and the limit of %llu streams holds at most %llu\n",
                             total, static_cast<unsigned long long>(stream_limit),
                             static_cast<unsigned long long>(stream_limit - 5));
            }
            std::fprintf(stderr, "cannot open hipic (%d)\n", -10);
            if (missing_or_unreadable) {  // else the line above says what the limit holds
                AdviseImageOpenFailure(run, run.image_name);
            }
            return false;
        }
        run.image_table[slot] = file;
        run.open_slots = slot + 1;
    }
    return true;
}

// Newest first: the C library keeps its open streams in a list with the
// newest at the head, so each close finds its stream at once instead of
// walking past every stream opened after it.
void CloseImageTable(RunState& run)
{
    for (int slot = run.open_slots - 1; slot >= 0; --slot) {
        std::fclose(run.image_table[slot]);
        run.image_table[slot] = nullptr;
    }
    run.open_slots = 0;
}

// Closes sinoblock's images on every return path.
struct ImageTableGuard {
    RunState& run;
    ~ImageTableGuard() { CloseImageTable(run); }
};

}  // namespace

int ConvertArgument(const char* text)
{
    // Out-of-range values are held at the nearest end, so a positive text
    // never wraps to a negative layer.
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

int RunProgram(EditionId id, int argc, char** argv)
{
    KeepStandardStreamsOpen();
    RunState& run = g_run;
    InitRunState(run, id);
    ImageTableGuard table_guard{run};
    const Edition& ed = *run.edition;
    const char* program = argc > 0 ? argv[0] : ed.program;

    rlim_t stream_limit = kOpenStreamLimit;
    if (ed.raise_open_file_limit) {
        stream_limit = RaiseOpenFileLimit();
    }
    const int args = argc - 1;
    if (AsksForHelp(args, argv)) {
        PrintHelp(ed, program);
        return 0;
    }
    if (AsksForVersion(args, argv)) {
        std::printf("%s %s\n", ed.program, SINOTOOLS_VERSION);
        return 0;
    }
    const bool counted = ed.takes_blackarea ? args == 2 : (args >= 1 && args <= 3);
    if (!counted || !HoldsNumber(argv[1]) || (ed.takes_blackarea && !HoldsNumber(argv[2]))) {
        PrintUsage(ed, program);
        return 1;
    }
    run.replace_outputs_whole = !ed.stream_rows;
    run.explain_failures = true;
#ifndef SINO_FUZZING
    if (run.replace_outputs_whole) {
        RemovePendingOutputOnSignals();
    }
#endif
    if (!ed.takes_blackarea) {
        if (args >= 2 && !CopyName(run.head, "head", argv[2])) {
            return 1;
        }
        if (args >= 3 && !CopyName(run.dark, "dark", argv[3])) {
            return 1;
        }
    }
    run.layer = ConvertArgument(argv[1]);
    if (ed.takes_blackarea) {
        run.blackarea = ConvertArgument(argv[2]);
    }
    // Rows are counted from 0; a negative layer could pass a failed read for success.
    if (run.layer < 0) {
        std::fprintf(stderr, "layer %d is negative: detector rows are counted from 0\n",
                     run.layer);
        return 1;
    }
    if (ed.prints_layer_line) {
        std::printf("layer = %d, ", run.layer);
    }

    const int log_result = ReadScanLog(run);
    if (log_result != 0) {
        std::fprintf(stderr, ed.log_failure_line, log_result);
        AdviseLogFailure(run, log_result);
        return 1;
    }
    if (ed.addressing == ImageAddressing::kBySlot && !OpenImageTable(run, stream_limit)) {
        return 1;
    }

    HiPic_Header dark_header{};
    const int dark_result = ReadDarkRow(run, run.dark_row, dark_header, run.layer);
    if (dark_result != 0) {
        std::fprintf(stderr, "something wrong in dark file (%d)\n", dark_result);
        AdviseDarkFailure(run);
        return 1;
    }

    StartRunTimer(run);
    const int store_result = StoreProjection(run, run.layer);
    if (store_result != 0) {
        std::printf("something wrong in StoreProjection (%d)\n", store_result);
        AdviseOutputFailure(run);
        return 1;
    }
    if (WriteRunSummary(run, dark_header.width) != 0) {
        AdviseOutputFailure(run);
        return 1;
    }
    return 0;
}
