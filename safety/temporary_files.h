// The temporary files and directories a run has made and not yet put in
// place or removed: what a failed or stopped run removes, so that it leaves
// nothing half-written behind.
#pragma once

#include <mutex>
#include <map>
#include <string>

class TemporaryFiles {
public:
    // A file, or a directory the run made (removed with what it holds).
    void Add(const std::string& path, bool directory = false);
    void Forget(const std::string& path);  // put in place, or removed by its owner

    // Removes every one and forgets them; a file's name that has become a
    // directory is not the run's and stays.
    // Waits while a group of outputs is being put in place (Hold).
    void RemoveAll();

    // Held while a group of outputs is put in place, so that a stop that
    // removes the temporaries finds the group whole: in place, or not at all.
    std::unique_lock<std::recursive_mutex> Hold();

private:
    std::recursive_mutex mutex_;
    std::map<std::string, bool> paths_;  // path, made as a directory
};
