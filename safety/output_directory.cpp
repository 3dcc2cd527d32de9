#include "safety/output_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

std::string UnderDirectory(const std::string& directory, const std::string& name)
{
    if (directory.empty() || directory == "." || name.empty() || name.front() == '/') {
        return name;
    }
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string DirectoryOf(const std::string& path)
{
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

namespace {

// The directory as messages name it: absolute, so that a read-only "." says
// where it is.
std::string Spelled(const std::string& directory)
{
    std::error_code ignored;
    std::string text = fs::absolute(directory, ignored).lexically_normal().string();
    if (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// "cannot write in ROLE DIR: REASON; give OPTION ..."
std::string RefusalText(const DirectoryUse& use, const std::string& directory, int error)
{
    const bool dir_option = use.option == kOutputDirOption;
    const std::string role = !use.given  ? "the current directory"
                             : dir_option ? use.option
                                          : "the directory of " + use.option;
    const bool missing = error == ENOENT || error == ENOTDIR;
    return "cannot write in " + role + " " + Spelled(directory) + ": " + std::strerror(error) +
           "; give " + use.option + (dir_option ? " a directory" : " a file in a directory") +
           (missing ? " that exists" : " you can write in");
}

// The nearest directory at or above `dir` that is there, for a check of a
// directory the run would make.
std::string NearestThere(const std::string& dir)
{
    fs::path path = fs::absolute(dir).lexically_normal();
    std::error_code ec;
    while (!fs::exists(path, ec) && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path.string();
}

// mkdir of one level; a directory already there, made by another, is fine.
int MakeOneLevel(const std::string& dir)
{
    if (::mkdir(dir.c_str(), 0777) == 0) {
        return 0;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST) {
        return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? EEXIST : ENOTDIR;
    }
    return error;
}

}  // namespace

bool OutputDirectoryMissing(const std::string& directory)
{
    struct stat info {};
    return !directory.empty() && ::stat(directory.c_str(), &info) != 0 && errno == ENOENT;
}

bool MakeOutputDirectory(const std::string& directory, bool& created, DirectoryRefusal& refusal)
{
    created = false;
    if (!OutputDirectoryMissing(directory)) {
        return true;  // there, or refused with its reason by CheckOutputDirectories
    }
    // Each level from the top down; the last made by this process is DIR.
    fs::path level;
    int error = 0;
    for (const fs::path& part : fs::path(directory).lexically_normal()) {
        level /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") {
            continue;
        }
        error = MakeOneLevel(level.string());
        if (error != 0 && error != EEXIST) {
            const DirectoryUse use{directory, kOutputDirOption, true};
            refusal.message = RefusalText(use, directory, error);
            refusal.bad_option = error == ENOTDIR;
            return false;
        }
    }
    created = error == 0;
    return true;
}

bool CheckOutputDirectories(const std::vector<DirectoryUse>& uses, DirectoryRefusal& refusal)
{
    std::set<std::string> seen;
    for (const DirectoryUse& use : uses) {
        const std::string dir = use.made_when_missing && OutputDirectoryMissing(use.directory)
                                    ? NearestThere(use.directory)
                                : use.directory.empty() ? "."
                                                        : use.directory;
        if (!seen.insert(Spelled(dir)).second) {
            continue;
        }
        struct stat info {};
        int error = ::stat(dir.c_str(), &info) != 0 ? errno
                    : S_ISDIR(info.st_mode)         ? 0
                                                    : ENOTDIR;
        // The effective ids, as the writes will be made; a read-only mount
        // says EROFS even to root.
        if (error == 0 && ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            error = errno;
        }
        if (error != 0) {
            refusal.message = RefusalText(use, dir, error);
            refusal.bad_option =
                use.given && use.option == kOutputDirOption && (error == ENOENT || error == ENOTDIR);
            return false;
        }
    }
    return true;
}
