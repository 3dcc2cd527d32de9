#include "core/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The mode a file created by fopen gets: 0666 under the process's umask.
// Reading the umask means setting it; the per-layer programs that replace
// outputs whole run in one thread, so no file is created in between.
mode_t CreationMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

FILE* OutputFile::Open(const char* final_name, const char* mode)
{
    std::snprintf(final_name_, sizeof final_name_, "%s", final_name);
    if (!run_.replace_outputs_whole) {
        file_ = std::fopen(final_name, mode);
        if (!file_) {
            NoteFailure(errno, false);
        }
        return file_;
    }
    // A leading dot and a random ending: no output of any program of the
    // system is named like that, and mkstemp creates it exclusively.
    char* temp = run_.pending_temp;
    std::snprintf(temp, sizeof run_.pending_temp, ".%s.XXXXXX", final_name);
    const int fd = mkstemp(temp);
    if (fd < 0) {
        NoteFailure(errno, false);
        temp[0] = '\0';
        return nullptr;
    }
    temporary_ = true;
    file_ = fchmod(fd, CreationMode()) == 0 ? fdopen(fd, mode) : nullptr;
    if (!file_) {
        NoteFailure(errno, false);
        close(fd);
        Abandon();
    }
    return file_;
}

OutputEnd OutputFile::Finish(int write_error)
{
    FILE* file = file_;
    file_ = nullptr;
    const int close_result = std::fclose(file);
    const int close_error = errno;
    if (close_result != 0 || write_error != 0) {
        NoteFailure(write_error != 0 ? write_error : close_error, true);
        Abandon();
        return OutputEnd::kWriteFailed;
    }
    if (!temporary_) {
        return OutputEnd::kDone;
    }
    if (std::rename(run_.pending_temp, final_name_) != 0) {
        NoteFailure(errno, false);
        Abandon();
        return OutputEnd::kCannotPlace;
    }
    temporary_ = false;
    run_.pending_temp[0] = '\0';
    return OutputEnd::kDone;
}

OutputFile::~OutputFile()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    Abandon();
}

void OutputFile::Abandon()
{
    if (temporary_) {
        RemovePendingOutput(run_);
        temporary_ = false;
    }
}

void OutputFile::NoteFailure(int error, bool written)
{
    std::snprintf(run_.failed_output, sizeof run_.failed_output, "%s", final_name_);
    run_.failed_output_errno = error;
    run_.failed_output_written = written;
}

void RemovePendingOutput(RunState& run)
{
    if (run.pending_temp[0] != '\0') {
        unlink(run.pending_temp);
        run.pending_temp[0] = '\0';
    }
}
