/*
 * Keeps the temporary names of a run in a set guarded by a mutex, so layers on any thread can Add
 * a name when they open a file and Forget it once it is renamed or removed. RemoveAll then deletes
 * only what may still lie on disk.
 */
#include "part_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch_text.h"

void PartFiles::Add(const std::string& part)
{
    std::lock_guard<std::mutex> lock(mutex_);
    parts_.insert(part);
}

void PartFiles::Forget(const std::string& part)
{
    std::lock_guard<std::mutex> lock(mutex_);
    parts_.erase(part);
}

void PartFiles::RemoveAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& part : parts_) {
        // A failed removal is ignored, and the set is cleared either way.
        std::remove(part.c_str());
    }
    parts_.clear();
}

bool PromotePart(const std::string& part, const std::string& final_name, std::string& error)
{
    if (std::rename(part.c_str(), final_name.c_str()) != 0) {
        error = Printf("cannot rename %s to %s (%s)", part.c_str(), final_name.c_str(),
                       std::strerror(errno));
        return false;
    }
    return true;
}
