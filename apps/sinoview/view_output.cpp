/*
 * ViewOutputs carries a command's outputs through three calls in order: CheckPlaces (static)
 * before the input is read, Claim once the inputs are known, and Commit after the files have been
 * written under the temporary names Claim returned. Claim and Commit share the output group and
 * the run lock held by the object, so both must be called on the same instance. A failure at any
 * stage returns its status after printing why, through Fail.
 */
#include "apps/sinoview/view_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "apps/sinoview/view_input.h"

namespace fs = std::filesystem;

namespace {

// The path without a trailing slash ("trials/" is "trials").
fs::path Plain(const std::string& path)
{
    // A trailing slash leaves an empty filename, so the parent is taken: "trials/" becomes
    // "trials".
    const fs::path p(path);
    return p.has_filename() ? p : p.parent_path();
}

fs::path FolderOf(const std::string& path)
{
    const fs::path p = Plain(path);
    // A bare name has no parent, so it lies in ".": "out.png" gives ".", and "a/b/" gives "a".
    return p.has_parent_path() ? p.parent_path() : fs::path(".");
}

}  // namespace

int ViewOutputs::CheckPlaces(const std::vector<ViewOutput>& outputs)
{
    for (const ViewOutput& o : outputs) {
        const fs::path folder = FolderOf(o.path);
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            // For a directory output, ENOTDIR means something other than a directory sits where
            // its parent should be, and ENOENT means nothing does.
            if (o.directory) {
                return Fail(kViewFailed, "cannot make the directory " + o.path + ": " +
                                             (fs::exists(folder, ec) ? std::strerror(ENOTDIR)
                                                                     : std::strerror(ENOENT)));
            }
            return Fail(kViewFailed,
                        "cannot write " + o.path + ": " + folder.string() + " is not a directory");
        }
        // access() checks write permission and sets errno, which is read at once for the message.
        if (::access(folder.c_str(), W_OK) != 0) {
            return Fail(kViewFailed, "cannot write " + o.path + ": " + folder.string() + ": " +
                                         std::strerror(errno));
        }
        // A directory output is refused with EEXIST when a plain file already holds its name.
        if (o.directory && fs::exists(o.path, ec) && !fs::is_directory(o.path, ec)) {
            return Fail(kViewFailed,
                        "cannot make the directory " + o.path + ": " + std::strerror(EEXIST));
        }
    }
    return kViewDone;
}

int ViewOutputs::Claim(const std::vector<ViewOutput>& outputs, const RunInputs& inputs,
                       std::vector<std::string>& temporaries)
{
    std::vector<OutputName> names;
    std::vector<std::string> paths;
    for (const ViewOutput& o : outputs) {
        names.push_back({o.path, "", o.what});
        paths.push_back(o.path);
    }
    std::string error;
    // An output that clashes with an input or with another output gives 2; a lock held by another
    // run gives 1.
    if (!CheckOutputs(names, inputs, error)) {
        return Fail(kViewBadOptions, error);
    }
    if (!ClaimOutputs(lock_, "sinoview", paths, RunClaim{}, error)) {
        return Fail(kViewFailed, error);
    }
    // Temporaries are filled in the order of `outputs`, so entry i is where outputs[i] is written;
    // on a failure partway, only the earlier entries are present.
    temporaries.clear();
    for (const ViewOutput& o : outputs) {
        std::string temporary;
        if (!o.directory) {
            temporary = group_.Add(o.path);
        } else if (!group_.AddDirectory(o.path, temporary, error)) {
            return Fail(kViewFailed, error);
        }
        temporaries.push_back(temporary);
    }
    return kViewDone;
}

int ViewOutputs::Commit()
{
    std::string error;
    if (!group_.Commit(error)) {
        return Fail(kViewFailed, error);
    }
    return kViewDone;
}
