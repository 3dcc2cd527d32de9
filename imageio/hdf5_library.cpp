#include "imageio/hdf5_library.h"

#include <cstdlib>

#include "safety/file_failure.h"

std::unique_lock<std::mutex> LockHdf5()
{
    // The library's state is the process's, so the lock must be too.
    static std::mutex library;
    std::unique_lock<std::mutex> lock(library);
    // Before the library's first call: left to itself, it closes at exit
    // every file still open, and a file whose close has already failed (a
    // full disk) makes that second close crash the process. Every file here
    // is closed by its owner, or abandoned and removed.
    static const bool no_cleanup_at_exit = H5dont_atexit() >= 0;
    (void)no_cleanup_at_exit;
    // The default handler prints the whole error stack on standard error;
    // our messages say what failed in one line instead.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return lock;
}

Hdf5Handle& Hdf5Handle::operator=(Hdf5Handle&& other) noexcept
{
    if (this != &other) {
        Reset();
        id_ = other.id_;
        close_ = other.close_;
        other.id_ = -1;
    }
    return *this;
}

bool Hdf5Handle::Reset()
{
    bool closed = true;
    if (id_ >= 0 && close_ != nullptr) {
        closed = close_(id_) >= 0;
    }
    id_ = -1;
    return closed;
}

namespace {

// Keeps the description of the innermost entry of the stack: the one where
// the library found the fault, usually the clearest (e.g. "No space left").
herr_t KeepInnermost(unsigned depth, const H5E_error2_t* entry, void* text)
{
    if (depth == 0 && entry->desc != nullptr) {
        *static_cast<std::string*>(text) = entry->desc;
    }
    return 0;
}

}  // namespace

std::string Hdf5Failure(const std::string& what)
{
    std::string detail;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, KeepInnermost, &detail);
    H5Eclear2(H5E_DEFAULT);
    // A failed system call is described as "..., errno = 28, error message =
    // 'No space left on device', ..." with the library's own counts around
    // it: only the system's reason is for the user.
    const size_t at = detail.find("errno = ");
    if (at != std::string::npos) {
        const int error = std::atoi(detail.c_str() + at + 8);
        if (error > 0) {
            return FileFailure(what, error);
        }
    }
    return detail.empty() ? what : what + ": " + detail;
}
