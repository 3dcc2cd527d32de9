/* Preloaded into a program under test: notes every fsync, fdatasync,
   rename and fopen, in the order they happen, in the file SYNC_SPY_LOG
   names, and then does the real call. The tests read from it whether a
   file's data reached the disk before its rename and its directory after,
   and how often a run opens a file it reads. */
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

/* `path` made absolute, as the descriptors' paths are. */
static void Absolute(const char* path, char* out, size_t room)
{
    char cwd[PATH_MAX] = "";
    if (getcwd(cwd, sizeof cwd) == NULL) {
        cwd[0] = '\0';
    }
    snprintf(out, room, "%s%s%s", path[0] == '/' ? "" : cwd, path[0] == '/' ? "" : "/", path);
}

int rename(const char* from, const char* to)
{
    char a[2 * PATH_MAX];
    char b[2 * PATH_MAX];
    Absolute(from, a, sizeof a);
    Absolute(to, b, sizeof b);
    Note("rename", a, b);
    int (*real)(const char*, const char*) =
        (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}

static FILE* NoteOpen(const char* name, const char* path, const char* mode)
{
    char a[2 * PATH_MAX];
    Absolute(path, a, sizeof a);
    Note("fopen", a, NULL);
    FILE* (*real)(const char*, const char*) =
        (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, name);
    return real(path, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    return NoteOpen("fopen", path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    return NoteOpen("fopen64", path, mode);
}
