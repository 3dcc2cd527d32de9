/*
 * Holds the steps that run before a batch starts. NamesFromHere makes relative output names
 * absolute against the current directory, EnterScan changes into the scan directory, and
 * MakeRunDirectory creates the output directory. Because relative names are resolved against the
 * current directory, calling NamesFromHere before EnterScan keeps them pointing where the program
 * started. Each step that can fail prints its reason and returns a batch exit code.
 */
#include "engine/run_directory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "safety/output_directory.h"

namespace {

// `name` taken from the current directory: absolute, as typed after it.
void FromHere(std::string& name)
{
    if (name.empty() || name.front() == '/') {
        return;
    }
    std::error_code ec;
    const std::string here = std::filesystem::current_path(ec).string();
    if (ec) {
        return;  // EnterScan cannot leave a directory it cannot name either
    }
    std::string rest = name;
    // Leading "./" prefixes are dropped; "../" is kept as typed.
    while (rest.rfind("./", 0) == 0) {
        rest.erase(0, 2);
    }
    // In a directory "/home/u", "./out" becomes "/home/u/out", while "." or "./" becomes
    // "/home/u/" with a trailing slash.
    name = here + (here.back() == '/' ? "" : "/") + (rest.empty() || rest == "." ? "" : rest);
}

}  // namespace

void NamesFromHere(std::string& output_dir, const std::vector<std::string*>& given_names)
{
    // When an output directory is given, only it is made absolute and the given names stay as they
    // are; otherwise each non-null given name is converted.
    if (!output_dir.empty()) {
        FromHere(output_dir);
        return;
    }
    for (std::string* name : given_names) {
        if (name != nullptr) {
            FromHere(*name);
        }
    }
}

int EnterScan(const char* program, const std::string& scan)
{
    if (scan.empty()) {
        std::fprintf(stderr, "%s: --scan takes the scan directory\nRun with --help for more "
                             "information.\n", program);
        return kBatchBadOptions;
    }
    if (::chdir(scan.c_str()) == 0) {
        return kBatchDone;
    }
    const int error = errno;
    // A missing path, or one that is not a directory, counts as a bad option. Other errors, such
    // as a denied permission, count as a failure.
    const bool missing = error == ENOENT || error == ENOTDIR;
    std::fprintf(stderr, "%s: cannot enter --scan %s: %s; give --scan %s\n", program,
                 scan.c_str(), std::strerror(error),
                 missing ? "the directory of the scan" : "a directory you can read");
    return missing ? kBatchBadOptions : kBatchFailed;
}

int MakeRunDirectory(const char* program, const BatchOptions& options)
{
    // With options.check set nothing is created and the step succeeds.
    if (options.check) {
        return kBatchDone;
    }
    bool created = false;
    DirectoryRefusal refusal;
    if (!MakeOutputDirectory(options.output_dir, created, refusal)) {
        std::fprintf(stderr, "%s: %s\n", program, refusal.message.c_str());
        // The refusal itself says whether the fault lies in the options or in the attempt to
        // create the directory.
        return refusal.bad_option ? kBatchBadOptions : kBatchFailed;
    }
    // The message appears only when this call created the directory.
    if (created && !options.quiet) {
        std::fprintf(stderr, "%s: created %s\n", program, options.output_dir.c_str());
    }
    return kBatchDone;
}
