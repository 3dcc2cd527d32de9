// The temporary (.part) files of a run that may still lie on disk, so that
// a run abandoned part way removes every one of them.
#pragma once

#include <mutex>
#include <set>
#include <string>

class PartFiles {
public:
    void Add(const std::string& part);
    void Forget(const std::string& part);  // renamed or removed by its layer
    void RemoveAll();

private:
    std::mutex mutex_;
    std::set<std::string> parts_;
};

// Gives a complete file its final name; false with `error` naming both.
bool PromotePart(const std::string& part, const std::string& final_name, std::string& error);
