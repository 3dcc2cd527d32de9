/*
 * Records temporary paths, each marked as a file or a directory, and removes them all in one
 * sweep; every member takes the same recursive mutex, so a thread holding Hold's lock may still
 * call Add, Forget or RemoveAll.
 */
#include "temporary_files.h"

#include <unistd.h>

#include <filesystem>

void TemporaryFiles::Add(const std::string& path, bool directory)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    paths_[path] = directory;
}

void TemporaryFiles::Forget(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    paths_.erase(path);
}

void TemporaryFiles::RemoveAll()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& [path, directory] : paths_) {
        std::error_code ignored;  // already gone, or never made
        if (directory) {
            std::filesystem::remove_all(path, ignored);
        } else {
            ::unlink(path.c_str());
        }
    }
    // Cleared after the sweep, so a second RemoveAll removes nothing.
    paths_.clear();
}

std::unique_lock<std::recursive_mutex> TemporaryFiles::Hold()
{
    return std::unique_lock<std::recursive_mutex>(mutex_);
}
