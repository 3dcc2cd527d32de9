/*
 * Turns an errno value into one line of text: the caller's description, the system's reason from
 * strerror and, for a few disk-space, permission and disk errors, a remedy after a semicolon.
 */
#include "safety/file_failure.h"

#include <cerrno>
#include <cstring>

std::string RemedyFor(int error)
{
    switch (error) {
    case ENOSPC:
        return "free space on that disk and run again";
    case EDQUOT:
        return "free space within your disk quota and run again";
    case EFBIG:
        return "the file is larger than this file system or a limit of the process allows: "
               "write it elsewhere";
    case EACCES:
    case EPERM:
        return "give yourself write permission there, or write elsewhere";
    case EROFS:
        return "the file system is read-only: write elsewhere";
    case EIO:
        return "the disk reported an error: check it before running again";
    // An errno not listed above gives an empty remedy, so FileFailure adds no semicolon.
    default:
        return {};
    }
}

std::string FileFailure(const std::string& what, int error)
{
    const std::string remedy = RemedyFor(error);
    return what + ": " + std::strerror(error) + (remedy.empty() ? "" : "; " + remedy);
}
