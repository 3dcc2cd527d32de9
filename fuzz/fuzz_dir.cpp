/*
 * Gives a fuzzing process one temporary directory, made by mkdtemp on the first call, and writes
 * input bytes into files there.
 */
#include "fuzz/fuzz_dir.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

const std::string& FuzzDir()
{
    // The static is initialised once per process; if mkdtemp fails, the throw leaves it
    // uninitialised, so the next call tries again.
    static const std::string dir = [] {
        char pattern[] = "/tmp/sinofuzz-XXXXXX";
        if (!mkdtemp(pattern)) {
            throw std::runtime_error("mkdtemp failed");
        }
        return std::string(pattern);
    }();
    return dir;
}

void WriteFuzzFile(const std::string& path, const unsigned char* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        // Aborts rather than going on with an earlier input's file.
        std::abort();
    }
    if (size > 0) {
        std::fwrite(data, 1, size, f);
    }
    std::fclose(f);
}
