// --output-dir: where a program that reads a scan writes everything it
// makes, so that the scan's own directory may be read-only (a mounted
// archive, another user's data). Every output name, final or temporary, is
// taken under the directory; the scan's files are still read where they lie.
#pragma once

#include <string>
#include <vector>

// `name` under `directory`: `name` itself when the directory is empty (the
// current one) or the name is absolute.
std::string UnderDirectory(const std::string& directory, const std::string& name);

// The directory a file `path` lies in: "." for a bare name.
std::string DirectoryOf(const std::string& path);

inline constexpr const char* kOutputDirOption = "--output-dir";

// A directory a run makes files in, and the option that chose it.
struct DirectoryUse {
    std::string directory;  // "" or ".": the current directory
    std::string option;     // kOutputDirOption, or the option of a file that lies there ("--log")
    bool given = false;     // named on the command line; else the current directory by default
    // Made by the run when missing (MakeOutputDirectory): a check, which
    // makes nothing, asks only that the nearest directory above it that is
    // there takes files.
    bool made_when_missing = false;
};

// Why a directory cannot take a run's files.
struct DirectoryRefusal {
    std::string message;      // the directory, the system's reason, the option that moves the output
    bool bad_option = false;  // --output-dir names no directory
};

// Checks, before anything is written or printed, that each directory exists
// and that this process may make files in it. False with `refusal` for the
// first that cannot take files, e.g. "cannot write in the current
// directory /scans/run42: Read-only file system; give --output-dir a
// directory you can write in".
bool CheckOutputDirectories(const std::vector<DirectoryUse>& uses, DirectoryRefusal& refusal);

// --output-dir made with its parents when it is missing, as `mkdir -p` does,
// before the run writes in it. The tasks of a split run may make it at
// once: a directory that another made meanwhile is taken. True when
// `directory` is a directory now, `created` telling whether this process
// made it; false with `refusal` (a file in the way, a parent one cannot
// write in).
bool MakeOutputDirectory(const std::string& directory, bool& created, DirectoryRefusal& refusal);

// Whether `directory` is missing, and would be made by MakeOutputDirectory.
bool OutputDirectoryMissing(const std::string& directory);
