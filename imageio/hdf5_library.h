// What every user of the HDF5 C library here shares: the one lock around
// the library, handles that close themselves, and the library's own words
// for a failure.
#pragma once

#include <hdf5.h>

#include <mutex>
#include <string>

// Debian's HDF5 is built without thread safety, so every call into it, from
// any thread and for any file, is made under this one lock. Held by the
// caller; the library stays quiet on its own (failures come back as text).
std::unique_lock<std::mutex> LockHdf5();

// An HDF5 identifier that closes itself with the matching H5?close.
class Hdf5Handle {
public:
    using Closer = herr_t (*)(hid_t);
    Hdf5Handle() = default;
    Hdf5Handle(hid_t id, Closer close) : id_(id), close_(close) {}
    ~Hdf5Handle() { Reset(); }
    Hdf5Handle(Hdf5Handle&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
    Hdf5Handle& operator=(Hdf5Handle&& other) noexcept;
    Hdf5Handle(const Hdf5Handle&) = delete;
    Hdf5Handle& operator=(const Hdf5Handle&) = delete;

    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }
    // Closes now; false when the library reports the close failed (for a
    // file, the last buffered writes did not reach the disk).
    bool Reset();

private:
    hid_t id_ = -1;
    Closer close_ = nullptr;
};

// "WHAT: the library's innermost message", from the current thread's
// error stack, which it then clears; a failed system call is given as its
// reason and remedy (file_failure.h) instead of the library's raw text.
// Call with the lock held.
std::string Hdf5Failure(const std::string& what);
