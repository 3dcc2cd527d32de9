/* Preloaded into a program under test: notes every fsync, fdatasync and
   rename, in the order they happen, in the file SYNC_SPY_LOG names, and
   then does the real call. The tests read from it whether a file's data
   reached the disk before its rename and its directory after. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Note(const char* what, const char* first, const char* second)
{
    const char* log = getenv("SYNC_SPY_LOG");
    if (log == NULL) {
        return;
    }
    char line[3 * PATH_MAX];
    const int length = snprintf(line, sizeof line, "%s %s%s%s\n", what, first,
                                second != NULL ? " " : "", second != NULL ? second : "");
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && length > 0) {
        /* One write per line: lines of several threads do not mix. */
        if (write(fd, line, (size_t)length) < 0) {
        }
        close(fd);
    }
}

static void NoteDescriptor(const char* what, int fd)
{
    char link[64];
    char path[PATH_MAX] = "";
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    Note(what, path, NULL);
}

int fsync(int fd)
{
    NoteDescriptor("fsync", fd);
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}

int fdatasync(int fd)
{
    NoteDescriptor("fsync", fd);
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return real(fd);
}

int rename(const char* from, const char* to)
{
    char cwd[PATH_MAX] = "";
    char a[2 * PATH_MAX];
    char b[2 * PATH_MAX];
    /* Absolute, as the descriptors' paths are. */
    if (getcwd(cwd, sizeof cwd) == NULL) {
        cwd[0] = '\0';
    }
    snprintf(a, sizeof a, "%s%s%s", from[0] == '/' ? "" : cwd, from[0] == '/' ? "" : "/", from);
    snprintf(b, sizeof b, "%s%s%s", to[0] == '/' ? "" : cwd, to[0] == '/' ? "" : "/", to);
    Note("rename", a, b);
    int (*real)(const char*, const char*) =
        (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}
