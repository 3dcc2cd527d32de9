/*
 * Decides where output files go. UnderDirectory joins a directory and a name, and DirectoryOf
 * gives a path's directory. Before anything is written, CheckOutputDirectories confirms that each
 * directory a program will write in exists and can be written in with the effective ids. Its
 * refusal message names the option that chose the directory. Directories are compared by their
 * absolute, normalised spelling, so one directory reached through several options is tested once.
 */
#include "output_directory.h"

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
    // ("out", "a.png") gives "out/a.png" and ("out/", "a.png") gives the same. An absolute name,
    // or an empty or "." directory, leaves the name unchanged.
    if (directory.empty() || directory == "." || name.empty() || name.front() == '/') {
        return name;
    }
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string DirectoryOf(const std::string& path)
{
    const fs::path parent = fs::path(path).parent_path();
    // A bare file name has an empty parent, which is reported as ".".
    return parent.empty() ? std::string(".") : parent.string();
}

namespace {

// The directory as messages name it: absolute, so that a read-only "." says
// where it is.
std::string Spelled(const std::string& directory)
{
    std::error_code ignored;
    std::string text = fs::absolute(directory, ignored).lexically_normal().string();
    // "out/" normalises with a trailing slash, which is dropped; a lone "/" is kept.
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

}  // namespace

bool CheckOutputDirectories(const std::vector<DirectoryUse>& uses, DirectoryRefusal& refusal)
{
    std::set<std::string> seen;
    for (const DirectoryUse& use : uses) {
        const std::string dir = use.directory.empty() ? "." : use.directory;
        // A directory already tested is skipped, so at most one refusal is reported for it.
        if (!seen.insert(Spelled(dir)).second) {
            continue;
        }
        struct stat info {};
        // A stat failure gives its errno; something that exists but is not a directory counts as
        // ENOTDIR.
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
            // Flagged only when the directory option itself names a directory that is missing or
            // not a directory.
            refusal.bad_option =
                use.given && use.option == kOutputDirOption && (error == ENOENT || error == ENOTDIR);
            return false;
        }
    }
    return true;
}
