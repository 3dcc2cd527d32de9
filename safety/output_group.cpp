#include "safety/output_group.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// The path as written, without a trailing slash ("trials/" is "trials").
fs::path Plain(const std::string& path)
{
    fs::path p(path);
    return p.has_filename() ? p : p.parent_path();
}

std::string Reason(int error)
{
    return std::strerror(error);
}

// Flushes the data of one file or directory to the disk; 0 or the errno.
int SyncOne(const std::string& path, bool directory)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0) {
        return errno;
    }
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// A member's data: the file, or every file of a directory and then the
// directory itself. 0 or the errno, with `failed` the path at fault.
int SyncData(const std::string& path, bool directory, std::string& failed)
{
    if (directory) {
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(path, ec)) {
            if (entry.is_regular_file(ec)) {
                if (const int error = SyncOne(entry.path().string(), false)) {
                    failed = entry.path().string();
                    return error;
                }
            }
        }
    }
    failed = path;
    return SyncOne(path, directory);
}

// A temporary or kept copy of the group: a directory member's with all it
// holds; a file member's name only if it is not a directory, which would be
// someone else's.
void RemovePath(const std::string& path, bool directory)
{
    if (directory) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    } else {
        ::unlink(path.c_str());
    }
}

// Keeps the earlier file of `final_path` as `earlier`: by a second link, so
// that its name never goes missing, or, for a directory or on a file system
// without hard links, moved aside for a moment (`moved` then). 0 or the errno.
int KeepEarlier(const std::string& final_path, const std::string& earlier, bool directory,
                bool& moved)
{
    moved = directory;
    if (!directory && ::link(final_path.c_str(), earlier.c_str()) == 0) {
        return 0;
    }
    if (!directory && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        return errno;
    }
    moved = true;
    return ::rename(final_path.c_str(), earlier.c_str()) == 0 ? 0 : errno;
}

// No output under another's temporary name or the name its earlier file
// waits under: writing that temporary would replace the output, and
// putting it in place would take it away.
bool CheckTemporaryNames(const std::vector<OutputName>& outputs,
                         const std::vector<FileIdentity>& finals, std::string& error)
{
    std::map<FileIdentity, size_t> temporaries;
    for (size_t k = 0; k < outputs.size(); ++k) {
        const OutputName& o = outputs[k];
        if (o.in_place) {
            continue;
        }
        const std::string part = o.temporary.empty() ? HiddenPartName(o.final_name) : o.temporary;
        temporaries.emplace(IdentityOf(part), k);
        temporaries.emplace(IdentityOf(EarlierName(part)), k);
    }
    for (size_t k = 0; k < outputs.size(); ++k) {
        const auto it = temporaries.find(finals[k]);
        if (it != temporaries.end() && it->second != k) {
            const OutputName& o = outputs[k];
            const OutputName& other = outputs[it->second];
            error = o.what + " " + o.final_name + " is a temporary file of " + other.what + " " +
                    other.final_name + ", which the run writes under that name: no output may "
                    "be another's temporary; choose another name";
            return false;
        }
    }
    return true;
}

}  // namespace

std::string HiddenPartName(const std::string& final_path)
{
    const fs::path p = Plain(final_path);
    std::string hidden = ".";
    hidden += p.filename().string();
    hidden += ".part";
    return (p.parent_path() / hidden).string();
}

std::string EarlierName(const std::string& temporary)
{
    return temporary + ".earlier";
}

bool CheckOutputs(const std::vector<OutputName>& outputs, const RunInputs& inputs,
                  std::string& error)
{
    std::map<FileIdentity, size_t> seen;
    std::vector<FileIdentity> finals;
    for (size_t k = 0; k < outputs.size(); ++k) {
        const OutputName& o = outputs[k];
        const std::string part = o.temporary.empty() ? HiddenPartName(o.final_name) : o.temporary;
        const bool checked =
            inputs.CheckOutput(o.final_name, o.what, error) &&
            (o.in_place || (inputs.CheckOutput(part, "the temporary file", error) &&
                            inputs.CheckOutput(EarlierName(part), "the temporary file", error)));
        if (!checked) {
            return false;
        }
        finals.push_back(IdentityOf(o.final_name));
        const auto [it, fresh] = seen.emplace(finals.back(), k);
        if (!fresh) {
            const OutputName& other = outputs[it->second];
            error = o.what + " " + o.final_name + " is also " + other.what + " " +
                    other.final_name + ": two outputs of one run cannot be one file; choose "
                    "another name";
            return false;
        }
    }
    return CheckTemporaryNames(outputs, finals, error);
}

OutputGroup::OutputGroup(TemporaryFiles& temporaries, bool sync)
    : temporaries_(temporaries), sync_(sync)
{
}

OutputGroup::~OutputGroup()
{
    Abandon();
}

std::string OutputGroup::Add(const std::string& final_path, const std::string& temporary)
{
    Member m;
    m.final_path = Plain(final_path).string();
    m.temporary = temporary.empty() ? HiddenPartName(final_path) : temporary;
    temporaries_.Add(m.temporary);
    ::unlink(m.temporary.c_str());
    ::unlink(EarlierName(m.temporary).c_str());
    members_.push_back(m);
    return m.temporary;
}

bool OutputGroup::AddDirectory(const std::string& final_path, std::string& temporary,
                               std::string& error)
{
    Member m;
    m.final_path = Plain(final_path).string();
    m.temporary = HiddenPartName(final_path);
    m.directory = true;
    temporaries_.Add(m.temporary, true);
    RemovePath(m.temporary, m.directory);
    RemovePath(EarlierName(m.temporary), true);
    if (::mkdir(m.temporary.c_str(), 0777) != 0) {
        error = "cannot make the directory " + m.temporary + ": " + Reason(errno);
        temporaries_.Forget(m.temporary);
        return false;
    }
    members_.push_back(m);
    temporary = m.temporary;
    return true;
}

bool OutputGroup::Prepare(Member& m, std::string& error)
{
    struct stat written {};
    if (::lstat(m.temporary.c_str(), &written) != 0) {
        error = "cannot put " + m.final_path + " in place: " + m.temporary + ": " + Reason(errno);
        return false;
    }
    struct stat earlier {};
    if (::lstat(m.final_path.c_str(), &earlier) == 0) {
        if (S_ISDIR(earlier.st_mode) != m.directory) {
            error = "cannot replace " + m.final_path + ": " +
                    (m.directory ? "it is not a directory" : "it is a directory") +
                    "; remove it or choose another name";
            return false;
        }
        // Through a link to the file it names: that file's bits are the earlier ones.
        struct stat target {};
        if (::stat(m.final_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode) == m.directory &&
            ::chmod(m.temporary.c_str(), target.st_mode & 07777) != 0) {
            error = "cannot give " + m.temporary + " the permissions of " + m.final_path + ": " +
                    Reason(errno);
            return false;
        }
    }
    if (sync_) {
        std::string failed;
        if (const int reason = SyncData(m.temporary, m.directory, failed)) {
            error = "cannot flush " + failed + " to the disk: " + Reason(reason);
            return false;
        }
    }
    return true;
}

bool OutputGroup::Place(Member& m, bool keep_earlier, std::string& error)
{
    struct stat info {};
    bool moved = false;
    // A directory is always moved aside: a rename cannot replace one that holds files.
    if ((keep_earlier || m.directory) && ::lstat(m.final_path.c_str(), &info) == 0) {
        m.earlier = EarlierName(m.temporary);
        RemovePath(m.earlier, m.directory);
        if (const int reason = KeepEarlier(m.final_path, m.earlier, m.directory, moved)) {
            error = "cannot keep the earlier " + m.final_path + " while it is replaced: " +
                    Reason(reason);
            m.earlier.clear();
            return false;
        }
    }
    if (::rename(m.temporary.c_str(), m.final_path.c_str()) != 0) {
        error = "cannot rename " + m.temporary + " to " + m.final_path + ": " + Reason(errno);
        if (!m.earlier.empty()) {
            if (moved) {
                ::rename(m.earlier.c_str(), m.final_path.c_str());
            } else {
                ::unlink(m.earlier.c_str());
            }
            m.earlier.clear();
        }
        return false;
    }
    m.placed = true;
    return true;
}

void OutputGroup::PutBack()
{
    for (auto m = members_.rbegin(); m != members_.rend(); ++m) {
        if (!m->placed) {
            continue;
        }
        if (m->directory) {
            // The new directory back under its temporary name, which Abandon removes.
            ::rename(m->final_path.c_str(), m->temporary.c_str());
        }
        if (!m->earlier.empty()) {
            ::rename(m->earlier.c_str(), m->final_path.c_str());
        } else if (!m->directory) {
            ::unlink(m->final_path.c_str());
        }
        m->placed = false;
        m->earlier.clear();
    }
}

void OutputGroup::SyncDirectories()
{
    std::set<std::string> directories;
    for (const Member& m : members_) {
        const fs::path parent = fs::path(m.final_path).parent_path();
        directories.insert(parent.empty() ? "." : parent.string());
    }
    for (const std::string& directory : directories) {
        // The renames are done and cannot be undone: a failure here leaves
        // them to the file system's own schedule, as without --sync.
        SyncOne(directory, true);
    }
}

bool OutputGroup::Commit(std::string& error)
{
    const auto hold = temporaries_.Hold();
    for (Member& m : members_) {
        if (!Prepare(m, error)) {
            Abandon();
            return false;
        }
    }
    // A group of one needs no earlier file kept: its rename is all or nothing.
    const bool keep_earlier = members_.size() > 1;
    for (Member& m : members_) {
        if (!Place(m, keep_earlier, error)) {
            PutBack();
            Abandon();
            error += "; the earlier files are kept";
            return false;
        }
    }
    for (const Member& m : members_) {
        if (!m.earlier.empty()) {
            RemovePath(m.earlier, m.directory);
        }
    }
    if (sync_) {
        SyncDirectories();
    }
    for (const Member& m : members_) {
        temporaries_.Forget(m.temporary);
    }
    members_.clear();
    return true;
}

void OutputGroup::Abandon()
{
    const auto hold = temporaries_.Hold();
    for (const Member& m : members_) {
        RemovePath(m.temporary, m.directory);
        temporaries_.Forget(m.temporary);
    }
    members_.clear();
}
