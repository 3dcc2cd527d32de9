#include "safety/run_inputs.h"

#include <sys/stat.h>

#include <filesystem>

namespace {

// The identity of an existing file; false when `path` leads nowhere.
bool ExistingIdentity(const std::string& path, FileIdentity& id)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    return true;
}

}  // namespace

FileIdentity IdentityOf(const std::string& path)
{
    FileIdentity id;
    if (ExistingIdentity(path, id)) {
        return id;
    }
    // The directory as the system resolves it (links and all), then the name.
    namespace fs = std::filesystem;
    const fs::path p(path);
    std::error_code ignored;
    const fs::path folder = p.has_parent_path()
                                ? fs::weakly_canonical(fs::absolute(p.parent_path(), ignored), ignored)
                                : fs::current_path(ignored);
    id.absent_name = (folder / p.filename()).lexically_normal().string();
    return id;
}

void RunInputs::Add(const std::string& path, const std::string& role)
{
    const FileIdentity id = IdentityOf(path);
    any_absent_ = any_absent_ || !id.exists;
    files_.emplace(id, role);
}

const std::string* RunInputs::Find(const std::string& path) const
{
    // Most outputs do not exist yet and most inputs do: the absolute name,
    // which costs a walk up the path, is worked out only when some input
    // is missing too.
    FileIdentity id;
    if (!ExistingIdentity(path, id)) {
        if (!any_absent_) {
            return nullptr;
        }
        id = IdentityOf(path);
    }
    const auto it = files_.find(id);
    return it == files_.end() ? nullptr : &it->second;
}

bool RunInputs::CheckOutput(const std::string& path, const std::string& what,
                            std::string& error) const
{
    const std::string* role = Find(path);
    if (role == nullptr) {
        return true;
    }
    error = what + " " + path + " is " + *role +
            ", which this run reads: no output may replace a file the run reads; choose another "
            "name";
    return false;
}
