#include "safety/run_lock.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "safety/file_failure.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockPrefix = ".sinotools-lock.";

// Who holds a lock, and what it claims.
struct Holder {
    long long pid = 0;
    std::string started;  // the process's start time, in clock ticks after boot
    std::string host;
    std::string task;     // "JOB_TASK" of a Slurm job array's task; empty otherwise
    RunClaim claim;
};

// The job array's task this process runs as: Slurm runs a task once at a
// time, so a lock of the same task is an earlier run of it (requeued after
// its node was lost), whatever host it was on.
std::string SlurmTask()
{
    const char* job = std::getenv("SLURM_ARRAY_JOB_ID");
    const char* task = std::getenv("SLURM_ARRAY_TASK_ID");
    return job != nullptr && task != nullptr && *job != '\0' && *task != '\0'
               ? std::string(job) + "_" + task
               : std::string();
}

std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return "unknown";
    }
    return name;
}

// Field 22 of /proc/PID/stat, after the command name (which may hold
// spaces and parentheses); empty when the process or /proc is not there.
std::string StartTime(long long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int k = 3; k <= 22 && fields >> field; ++k) {
        if (k == 22) {
            return field;
        }
    }
    return {};
}

std::string LockText(const Holder& h)
{
    std::string text = "pid " + std::to_string(h.pid) + "\nstarted " + h.started + "\nhost " +
                       h.host + "\nprogram " + h.claim.program + "\n";
    if (!h.task.empty()) {
        text += "task " + h.task + "\n";
    }
    if (h.claim.first_layer <= h.claim.last_layer) {
        text += "layers " + std::to_string(h.claim.first_layer) + " " +
                std::to_string(h.claim.last_layer) + "\n";
    }
    for (const std::string& f : h.claim.files) {
        text += "file " + f + "\n";
    }
    return text;
}

// False when the file is not a lock this module wrote.
bool ReadLock(const fs::path& path, Holder& h)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "pid") {
            h.pid = std::atoll(value.c_str());
        } else if (key == "started") {
            h.started = value;
        } else if (key == "host") {
            h.host = value;
        } else if (key == "program") {
            h.claim.program = value;
        } else if (key == "task") {
            h.task = value;
        } else if (key == "layers") {
            std::istringstream(value) >> h.claim.first_layer >> h.claim.last_layer;
        } else if (key == "file") {
            h.claim.files.push_back(value);
        }
    }
    return h.pid > 0 && !h.host.empty();
}

// A holder on this host whose process has ended, or whose id another
// process has taken since; or an earlier run of this very array task.
bool Stale(const Holder& h, const Holder& me)
{
    if (!h.task.empty() && h.task == me.task) {
        return true;
    }
    if (h.host != me.host) {
        return false;
    }
    if (kill(static_cast<pid_t>(h.pid), 0) != 0 && errno == ESRCH) {
        return true;
    }
    const std::string started = StartTime(h.pid);
    return !started.empty() && !h.started.empty() && started != h.started;
}

// The layer of a name "s%04d" + anything, or -1.
int LayerOfFile(const std::string& name)
{
    if (name.size() < 6 || name[0] != 's') {
        return -1;
    }
    size_t digits = 1;
    while (digits < name.size() && digits < 10 && std::isdigit(static_cast<unsigned char>(name[digits]))) {
        ++digits;
    }
    if (digits < 5 || digits >= name.size() || name[digits] != '.') {
        return -1;
    }
    return std::atoi(name.substr(1, digits - 1).c_str());
}

bool InLayers(const RunClaim& c, int layer)
{
    return layer >= 0 && layer >= c.first_layer && layer <= c.last_layer;
}

std::string ClaimText(const RunClaim& c)
{
    std::string text;
    if (c.first_layer <= c.last_layer) {
        text = "layers " + std::to_string(c.first_layer) + ":" + std::to_string(c.last_layer);
    }
    for (const std::string& f : c.files) {
        text += (text.empty() ? "" : ", ") + f;
    }
    return text;
}

// False with `reason` the errno.
bool WriteWhole(const std::string& path, const std::string& text, int& reason)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        reason = errno;
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int write_errno = errno;
    if (std::fclose(file) != 0 || !written) {
        reason = written ? errno : write_errno;
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// The directory as messages name it: absolute, without a trailing slash.
std::string Spelled(const fs::path& dir)
{
    std::error_code ignored;
    std::string text = fs::absolute(dir, ignored).lexically_normal().string();
    if (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace

bool ClaimsOverlap(const RunClaim& a, const RunClaim& b)
{
    if (a.first_layer <= a.last_layer && b.first_layer <= b.last_layer &&
        a.first_layer <= b.last_layer && b.first_layer <= a.last_layer) {
        return true;
    }
    for (const std::string& f : a.files) {
        if (std::find(b.files.begin(), b.files.end(), f) != b.files.end() ||
            InLayers(b, LayerOfFile(f))) {
            return true;
        }
    }
    for (const std::string& f : b.files) {
        if (InLayers(a, LayerOfFile(f))) {
            return true;
        }
    }
    return false;
}

RunLock::~RunLock()
{
    for (const std::string& lock : locks_) {
        std::remove(lock.c_str());
        temporaries_.Forget(lock);
    }
}

bool RunLock::Acquire(const std::string& directory, const RunClaim& claim, std::string& error)
{
    const fs::path dir = directory.empty() ? fs::path(".") : fs::path(directory);
    Holder me;
    me.pid = getpid();
    me.started = StartTime(me.pid);
    me.host = HostName();
    me.task = SlurmTask();
    me.claim = claim;
    const std::string name = kLockPrefix + me.host + "." + std::to_string(me.pid);
    const std::string lock = (dir / name).string();
    const std::string part = (dir / (name + ".part")).string();
    // Written whole under another name first, so that no run reads half a claim.
    temporaries_.Add(part);
    temporaries_.Add(lock);
    int reason = 0;
    if (!WriteWhole(part, LockText(me), reason) || std::rename(part.c_str(), lock.c_str()) != 0) {
        if (reason == 0) {
            reason = errno;
        }
        std::remove(part.c_str());
        temporaries_.Forget(part);
        temporaries_.Forget(lock);
        error = FileFailure("cannot write in " + dir.string(), reason) +
                " (a run first leaves its lock file " + name + " in each directory it writes in)";
        return false;
    }
    temporaries_.Forget(part);
    locks_.push_back(lock);

    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string other = it->path().filename().string();
        const bool half_written = other.size() > 5 && other.substr(other.size() - 5) == ".part";
        if (other == name || other.rfind(kLockPrefix, 0) != 0 || half_written) {
            continue;
        }
        Holder h;
        if (!ReadLock(it->path(), h)) {
            continue;  // not a lock of ours
        }
        if (Stale(h, me)) {
            std::remove(it->path().c_str());
            continue;
        }
        if (!ClaimsOverlap(claim, h.claim)) {
            continue;
        }
        error = Spelled(dir) + " is being written by another run: " + h.claim.program +
                ", process " + std::to_string(h.pid) +
                (h.host == me.host ? std::string() : " on " + h.host) + ", which writes " +
                ClaimText(h.claim) + " there; wait until it has ended (if no such run is going "
                "on, remove " + Spelled(dir) + "/" + other + ")";
        return false;
    }
    return true;
}

bool ClaimOutputs(RunLock& lock, const std::string& program, const std::vector<std::string>& paths,
                  const RunClaim& layers, std::string& error, const std::string& layer_directory)
{
    std::map<std::string, RunClaim> claims;
    claims[Spelled(layer_directory.empty() ? "." : layer_directory)] = layers;
    for (const std::string& path : paths) {
        // The path without a trailing slash: a directory claims its own name.
        fs::path p(path);
        p = p.has_filename() ? p : p.parent_path();
        std::error_code ec;
        const auto type = fs::status(p, ec).type();
        if (type != fs::file_type::not_found && type != fs::file_type::regular &&
            type != fs::file_type::directory) {
            continue;
        }
        claims[Spelled(p.has_parent_path() ? p.parent_path() : fs::path("."))].files.push_back(
            p.filename().string());
    }
    for (auto& [folder, claim] : claims) {
        claim.program = program;
        if ((claim.first_layer <= claim.last_layer || !claim.files.empty()) &&
            !lock.Acquire(folder, claim, error)) {
            return false;
        }
    }
    return true;
}
