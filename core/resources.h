// Owners for C files and malloc'ed storage, so every return path releases them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Closes a file descriptor on every return path; -1 holds none.
struct FdGuard {
    int fd;
    ~FdGuard()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;
