// A view of a directory mounted read-only elsewhere, for the tests of runs on
// a read-only scan: permission bits do not stop root, a read-only mount does.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// A view of a directory mounted read-only elsewhere (a bind mount made
// read-only), unmounted at the end; only root can make one.
class ReadOnlyView {
public:
    ReadOnlyView(const std::string& source, const std::string& target) : target_(target)
    {
        if (geteuid() != 0) {
            reason_ = "a read-only bind mount needs root";
            return;
        }
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            reason_ = std::string("cannot bind-mount the scan: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
            reason_ = std::string("cannot make the bind mount read-only: ") + std::strerror(errno);
        }
    }
    ~ReadOnlyView()
    {
        if (mounted_) {
            umount2(target_.c_str(), MNT_DETACH);
        }
    }
    ReadOnlyView(const ReadOnlyView&) = delete;
    ReadOnlyView& operator=(const ReadOnlyView&) = delete;

    const std::string& why_not() const { return reason_; }

private:
    std::string target_;
    std::string reason_;
    bool mounted_ = false;
};
