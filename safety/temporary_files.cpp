#include "safety/temporary_files.h"

#include <unistd.h>

#include <filesystem>

namespace {

// A directory that another thread of the run may still be writing into (a
// stop comes at any moment): moved aside first, so that no file is made in
// it by its name any more, then removed with what it holds.
void RemoveDirectory(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    const std::string aside = path + ".removed";
    fs::remove_all(aside, ignored);
    const std::string& doomed = ::rename(path.c_str(), aside.c_str()) == 0 ? aside : path;
    // A file whose making had begun before the move may land after a pass.
    for (int pass = 0; pass < 3 && fs::exists(doomed, ignored); ++pass) {
        fs::remove_all(doomed, ignored);
    }
}

}  // namespace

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
        if (directory) {
            RemoveDirectory(path);
        } else {
            ::unlink(path.c_str());  // already gone, or never made: no matter
        }
    }
    paths_.clear();
}

std::unique_lock<std::recursive_mutex> TemporaryFiles::Hold()
{
    return std::unique_lock<std::recursive_mutex>(mutex_);
}
