// The inputs of a run: every file a program reads or was told to read, with
// the role it plays ("the scan's log output.log", "image q001.img", "part
// sinograms.1-of-4.h5 of the merge"), known by device and inode, so that no
// output replaces one of them whatever name leads there (a hard or symbolic
// link, another spelling of the path). Every output path, final or
// temporary, is checked against them before anything is written.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <tuple>

// What a path leads to: an existing file by device and inode, a missing one
// by its absolute name (a run told to read it must not create it either).
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string absent_name;
    bool operator<(const FileIdentity& other) const
    {
        return std::tie(exists, device, inode, absent_name) <
               std::tie(other.exists, other.device, other.inode, other.absent_name);
    }
};

// The identity of `path`, followed through symbolic links.
FileIdentity IdentityOf(const std::string& path);

class RunInputs {
public:
    // Records `path` as `role`; the first role recorded for a file is kept.
    void Add(const std::string& path, const std::string& role);

    // The role of the input `path` leads to, or null.
    const std::string* Find(const std::string& path) const;

    // False, with `error` naming both roles, when `path` (an output that
    // `what` names, such as "--log" or "the summary") leads to an input.
    bool CheckOutput(const std::string& path, const std::string& what, std::string& error) const;

    size_t size() const { return files_.size(); }

private:
    std::map<FileIdentity, std::string> files_;
    bool any_absent_ = false;
};
