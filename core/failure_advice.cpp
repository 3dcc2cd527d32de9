/*
 * Turns a failed step of a run into plain advice on standard error, after the program's own
 * failure lines. Most entry points return at once unless run.explain_failures is set, then look at
 * the file concerned again: ImageProblem reopens an image and reads its header, and LogOpenAdvice
 * does the same for output.log. Printf builds the text and Say prints it. The walk and centre
 * functions return their text, so the caller chooses when SayAdvice prints it.
 */
#include "core/failure_advice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/resources.h"
#include "core/scan_log.h"
#include "core/store_projection.h"

namespace {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte stack buffer first. vsnprintf returns the full length even when it
// truncates, so a longer message is formatted again, with a new va_start, into a string of that
// length plus the terminator; resize then drops the terminator. A negative length gives "".
std::string Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char small[512];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < static_cast<int>(sizeof small)) {
        return length < 0 ? std::string() : std::string(small, static_cast<size_t>(length));
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Some failure lines end without a newline on standard output. On a
// terminal that also shows standard error, the advice starts on a line of
// its own, after them.
void Say(const std::string& lines)
{
    if (lines.empty()) {
        return;
    }
    // The flush puts the failure lines still buffered on standard output ahead of the advice when
    // both streams reach the same terminal.
    std::fflush(stdout);
    if (isatty(STDOUT_FILENO) && isatty(STDERR_FILENO)) {
        std::fputc('\n', stderr);
    }
    std::fputs(lines.c_str(), stderr);
}

// What is wrong with image `name` for a read of row `layer`, found by looking
// at the file again: a phrase to follow the file name. Only what the reader's
// own lines do not say: why the file cannot be opened, and how many rows it
// has when the layer lies past them; "" for a damaged header or comment,
// which the reader's lines name already.
std::string ImageProblem(const char* name, int layer)
{
    FdGuard file{open(name, O_RDONLY)};
    if (file.fd < 0) {
        return Printf("cannot be opened: %s", std::strerror(errno));
    }
    struct stat info {};
    uint8_t header[64];
    // A directory, a short file or a wrong magic yields "", since the reader's own lines already
    // say what is wrong.
    if (fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode) ||
        pread(file.fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        header[0] != 'I' || header[1] != 'M') {
        return "";
    }
    // Bytes 2-3 and 4-5 of the 64-byte header hold the comment length and the row width as
    // little-endian signed 16-bit values, decoded the way the reader decodes them.
    const int comment_length = static_cast<int16_t>(header[2] | (header[3] << 8));
    const int width = static_cast<int16_t>(header[4] | (header[5] << 8));
    const long long size = static_cast<long long>(info.st_size);
    if (comment_length < 0 || width <= 0 || width > kMaxWidth || size < 64 + comment_length) {
        return "";
    }
    // Counts whole rows after the header and comment. With width 1000, comment 100 and 6164 bytes,
    // (6164 - 64 - 100) / 2000 = 3 rows, so layer 3 is reported as past row 2, while layers 0 to 2
    // give "".
    const long long rows = (size - 64 - comment_length) / (2LL * width);
    if (layer < rows) {
        return "";
    }
    if (rows == 0) {
        return Printf("holds no complete row; layer %d is past its end", layer);
    }
    return Printf("has %lld rows (0 to %lld); layer %d is past the last row", rows, rows - 1,
                  layer);
}

std::string ImageName(const RunState& run, int number)
{
    char name[kNameRoom];
    BuildImageName(run, number, name, sizeof name);
    return name;
}

// What became of the outputs when a run stops before writing them.
std::string OutputsLeft(const RunState& run)
{
    // Only the streaming edition writes the sinogram while it reads, so only there can a stopped
    // run leave a part-written file.
    if (run.edition->stream_rows) {
        return Printf("s%04d.sin holds only the rows made before it; sino.tmp is as it was.",
                      run.layer);
    }
    return Printf("Nothing was written: s%04d.sin and sino.tmp are as they were.", run.layer);
}

std::string OutputRemedy(const RunState& run)
{
    // Chooses the remedy from the errno saved when the output failed; any errno not listed gets
    // the general advice.
    switch (run.failed_output_errno) {
    case ENOSPC:
    case EDQUOT:
        return "Free space on the disk of the scan directory, then run again.";
    case EACCES:
    case EPERM:
    case EROFS:
        return "The scan directory must be writable: check its permissions, or copy the scan "
               "to a place where you may write.";
    case EISDIR:
        return Printf("Remove or rename the directory %s, then run again.", run.failed_output);
    case EMFILE:
    case ENFILE:
        return "No file could be opened any more: run sinolarge, which keeps no image open.";
    default:
        return "Check the disk and the scan directory, then run again.";
    }
}

}  // namespace

void AdviseLogFailure(const RunState& run, int code)
{
    if (!run.explain_failures) {
        return;
    }
    const Edition& ed = *run.edition;
    // A series longer than the edition's projection_limit. The other programs point to sinolarge,
    // whose limit is 30010; sinolarge does not point to itself.
    if (code == kLogTooManyProjections) {
        std::string lines = Printf("output.log: a series of %d images is more than %s takes (%d)\n",
                                   run.catalog.total, ed.program, ed.projection_limit);
        if (ed.id != EditionId::kLarge) {
            lines += "sinolarge takes series of up to 30010 images.\n";
        }
        Say(lines);
        return;
    }
    if (code != kLogCannotOpen) {
        return;  // the lines above name the line of output.log and what is wrong with it
    }
    Say(LogOpenAdvice("this directory"));
}

std::string LogOpenAdvice(const std::string& directory)
{
    struct stat info {};
    // Only a failed stat with ENOENT counts as missing. After any other stat failure, info stays
    // zeroed, so S_ISDIR is false and the open below supplies the reason.
    if (stat("output.log", &info) != 0 && errno == ENOENT) {
        return "output.log: no such file in " + directory +
               "; run the program in the scan directory\n";
    }
    if (S_ISDIR(info.st_mode)) {
        return "output.log is a directory, not the scan log; run the program in the scan "
               "directory\n";
    }
    // Opening the file again gives the errno to print. When the open succeeds, the failure lay in
    // reading, which is reported as "read error".
    FdGuard file{open("output.log", O_RDONLY)};
    return Printf("output.log cannot be read: %s; it must be readable by you\n",
                  file.fd < 0 ? std::strerror(errno) : "read error");
}

void AdviseImageOpenFailure(const RunState& run, const char* name)
{
    if (!run.explain_failures) {
        return;
    }
    const std::string problem = ImageProblem(name, run.layer);
    if (problem.empty()) {
        return;
    }
    // The text fits sinoblock alone, whose image table opens the whole series and the dark image
    // before any row is read.
    Say(Printf("%s %s\nsinoblock opens every image from 1 to %d and the dark image %s at "
               "start:\neach must be in the scan directory.\n",
               name, problem.c_str(), run.catalog.total, run.dark));
}

void AdviseDarkFailure(const RunState& run)
{
    if (!run.explain_failures) {
        return;
    }
    const std::string problem = ImageProblem(run.dark, run.layer);
    if (problem.empty()) {
        return;
    }
    std::string remedy;
    // A problem that does not begin with "cannot be opened" means the layer lies past the dark
    // image's rows. For a missing dark file, the editions that take blackarea accept no dark name,
    // so only the directory can be changed.
    if (problem.rfind("cannot be opened", 0) != 0) {
        remedy = "Choose a layer that the dark image holds.";
    } else if (run.edition->takes_blackarea) {
        remedy = "Run the program in the scan directory, which holds dark.img.";
    } else {
        remedy = "Run the program in the scan directory, or give the dark image's name as the "
                 "third argument.";
    }
    Say(Printf("%s %s\n%s\n", run.dark, problem.c_str(), remedy.c_str()));
}

std::string WalkFailureAdvice(const RunState& run, int number, int result)
{
    if (!run.explain_failures) {
        return "";
    }
    // A number outside 1..total is an error in output.log rather than in an image file, so no file
    // is examined.
    if (number < 1 || number > run.catalog.total) {
        return Printf("output.log places image %d in the walk, outside the series 1 to %d.\n"
                      "Correct output.log.\n%s\n",
                      number, run.catalog.total, OutputsLeft(run).c_str());
    }
    const std::string name = ImageName(run, number);
    // A width that differs from the dark image's is said by the walk's own line.
    const std::string problem = result == kWidthMismatch ? "" : ImageProblem(name.c_str(), run.layer);
    // No advice when looking at the file again finds nothing beyond what the reader's lines say.
    if (problem.empty()) {
        return "";
    }
    return Printf("%s %s\nEvery image that output.log places between two I0 images must be a "
                  "complete image of this scan.\n%s\n",
                  name.c_str(), problem.c_str(), OutputsLeft(run).c_str());
}

void AdviseOutputFailure(const RunState& run)
{
    if (!run.explain_failures || run.failed_output[0] == '\0') {
        return;
    }
    const bool summary = std::strcmp(run.failed_output, run.summary_name) == 0;
    // Only a file written in place (sinostream's) can be left part-written.
    const bool kept = run.replace_outputs_whole || !run.failed_output_written;
    std::string left;
    // When sino.tmp is the failed file, the sinogram is reported complete, and kept decides
    // whether sino.tmp is untouched or may be incomplete. When the sinogram failed and kept is
    // true, both files are reported untouched.
    if (summary) {
        left = kept ? Printf("s%04d.sin is complete; sino.tmp is as it was.", run.layer)
                    : Printf("s%04d.sin is complete; sino.tmp may be incomplete.", run.layer);
    } else {
        left = kept ? Printf("s%04d.sin and sino.tmp are as they were.", run.layer)
                    : Printf("s%04d.sin holds only the rows written before the failure.",
                             run.layer);
    }
    Say(Printf("%s cannot be written: %s\n%s\n%s\n", run.failed_output,
               std::strerror(run.failed_output_errno), left.c_str(), OutputRemedy(run).c_str()));
}

std::string CentreFailureAdvice(const RunState& run, int number, int index, bool run_ends)
{
    if (!run.explain_failures) {
        return "";
    }
    static const char* const kRoles[4] = {
        "the open-beam image of the 0-degree pair", "the 0-degree image of the centre pair",
        "the open-beam image of the 180-degree pair", "the 180-degree image of the centre pair"};
    const std::string name = ImageName(run, number);
    const int total = run.catalog.total;
    std::string problem = ImageProblem(name.c_str(), run.layer);
    // An image that opens and holds the row still failed in the reader, so the phrase points to
    // the reader's lines.
    if (problem.empty()) {
        problem = "cannot be read (see the lines above)";
    }
    std::string lines = Printf("%s, %s, %s; ", name.c_str(), kRoles[index], problem.c_str());
    // run_ends is sinoblock's case, which stops without writing sino.tmp; otherwise the run goes
    // on and writes -1 as the centre.
    if (run_ends) {
        lines += Printf("%s stops without a centre: sino.tmp is as it was.\n", run.edition->program);
    } else {
        lines += "the centre in sino.tmp is -1.\n";
    }
    // With total 900, the images named are 1, 2, 899 and 900.
    lines += Printf("The centre estimate reads images 1, 2, %d and %d: put them in the scan "
                    "directory and run again, or enter the centre in sino.tmp yourself.\n",
                    total - 1, total);
    return lines;
}

// Prints the text from WalkFailureAdvice and CentreFailureAdvice through Say, with the same flush
// and the same skip of "".
void SayAdvice(const std::string& lines)
{
    Say(lines);
}
