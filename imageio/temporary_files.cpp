#include "temporary_files.h"

#include <filesystem>

void TemporaryFiles::Add(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    paths_.insert(path);
}

void TemporaryFiles::Forget(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    paths_.erase(path);
}

void TemporaryFiles::RemoveAll()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const std::string& path : paths_) {
        std::error_code ignored;  // already gone, or never made
        std::filesystem::remove_all(path, ignored);
    }
    paths_.clear();
}

std::unique_lock<std::recursive_mutex> TemporaryFiles::Hold()
{
    return std::unique_lock<std::recursive_mutex>(mutex_);
}
