/*
 * Checks with stat whether a path leads to a regular file, and words the refusal otherwise.
 */
#include "safety/regular_file.h"

#include <sys/stat.h>

bool RegularFile(const std::string& path)
{
    struct stat info {};
    // A name that stat cannot reach, such as a missing file, also yields false.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string NotRegularFile(const std::string& path)
{
    return "cannot read " + path + ": not a regular file";
}
