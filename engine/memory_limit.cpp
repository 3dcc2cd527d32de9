/*
 * Works out the default memory bound from three sources: the Slurm job's variables, the cgroup
 * limits found through the texts of /proc/self/cgroup and /proc/self/mountinfo, and the physical
 * memory that sysconf reports. MemoryCgroupDirs pairs each memory cgroup mount with the process's
 * path in that hierarchy. CgroupMemoryLimit then walks each such directory up to its mount point,
 * reading the limit file at each level. DefaultMemoryOf chooses among the three numbers, and
 * DefaultMemoryBound gathers them for this process. The parsers take texts rather than paths, so
 * they can be given made-up /proc contents.
 */
#include "engine/memory_limit.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "engine/batch_text.h"

namespace {

constexpr long long kMiBytes = 1LL << 20;

// Plain decimal digits that fit in a long long; 0 for anything else.
long long WholeNumber(const std::string& text)
{
    // Refusing more than 18 digits keeps stoll from overflowing, since 18 nines lie below 2^63.
    // Signs, spaces, "max" and empty text all give 0, which callers take as no value, and so does
    // "0".
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoll(text);
}

long long WholeNumber(const char* text)
{
    return text ? WholeNumber(std::string(text)) : 0;
}

// The first line of a file, without its end; empty when it cannot be read.
std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

bool ListHas(const std::string& comma_list, const std::string& item)
{
    // Commas on both sides match whole items only: "memory" is found in "cpu,memory" but not in
    // "nomemory".
    return ("," + comma_list + ",").find("," + item + ",") != std::string::npos;
}

// Where a cgroup hierarchy is mounted: the directory of the process's cgroup
// in it, and the mount point above which no cgroup of it is seen.
struct CgroupDir {
    std::string dir;
    std::string mount_point;
    const char* limit_file;
};

// The process's cgroup path in the unified hierarchy (v2) or in the one of
// the memory controller (v1), from the /proc/self/cgroup lines
// "ID:controllers:path"; empty when none.
std::string CgroupPath(const std::string& proc_cgroup, bool v2)
{
    std::istringstream in(proc_cgroup);
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find(':');
        // A line with fewer than two colons is skipped, and the path is everything after the
        // second colon, so any colons inside the path are kept.
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        // The v2 line reads "0::path" with an empty controller field. In v1 the field is a comma
        // list that must name memory, so "4:memory:/user.slice" gives "/user.slice".
        if (v2 ? (id == "0" && controllers.empty()) : ListHas(controllers, "memory")) {
            return line.substr(second + 1);
        }
    }
    return "";
}

// The directories of the process's memory cgroups, v2 and v1, as the
// mounts in `mountinfo` show them. A mountinfo line reads
// "ID PARENT DEV ROOT MOUNT_POINT OPTIONS... - TYPE SOURCE SUPER_OPTIONS".
std::vector<CgroupDir> MemoryCgroupDirs(const std::string& proc_cgroup,
                                        const std::string& mountinfo)
{
    std::vector<CgroupDir> dirs;
    std::istringstream in(mountinfo);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = Words(line);
        const auto dash = std::find(w.begin(), w.end(), "-");
        // Needs ROOT and MOUNT_POINT (at least 5 fields), a "-" separator, and the separator
        // followed by TYPE, SOURCE and SUPER_OPTIONS.
        if (w.size() < 5 || dash == w.end() || w.end() - dash < 4) {
            continue;
        }
        const std::string& type = dash[1];
        const bool v2 = type == "cgroup2";
        // A v1 mount counts only when its super options list the memory controller; a cgroup2
        // mount needs no controller check.
        if (!v2 && !(type == "cgroup" && ListHas(dash[3], "memory"))) {
            continue;
        }
        const std::string path = CgroupPath(proc_cgroup, v2);
        const std::string& root = w[3];
        // The mount shows only the part of the hierarchy at ROOT. The process's path must equal
        // ROOT or continue it at a '/', so root "/a" does not match path "/ab".
        const bool under_root = root == "/" || (path.compare(0, root.size(), root) == 0 &&
                                                (path.size() == root.size() || path[root.size()] == '/'));
        if (path.empty() || !under_root) {
            continue;  // a cgroup outside what this mount shows
        }
        // With root "/docker/x", path "/docker/x/sub" and mount point "/sys/fs/cgroup", the
        // directory becomes "/sys/fs/cgroup/sub". A path equal to its root, or "/" under root "/",
        // gives the mount point itself.
        const std::string below = root == "/" ? path : path.substr(root.size());
        const std::string& mount_point = w[4];
        dirs.push_back({mount_point + (below == "/" ? "" : below), mount_point,
                        v2 ? "memory.max" : "memory.limit_in_bytes"});
    }
    return dirs;
}

long long PhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    // 0 when sysconf fails or reports a count that is not positive.
    return pages > 0 && page > 0 ? static_cast<long long>(pages) * page : 0;
}

std::string ReadAll(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

long long SlurmJobMemory(const char* mem_per_node, const char* mem_per_cpu,
                         const char* cpus_on_node)
{
    // Clamping MiB values to max / 2^20 keeps the product in bytes from overflowing a long long.
    const long long limit = std::numeric_limits<long long>::max() / kMiBytes;
    const long long node = WholeNumber(mem_per_node);
    if (node > 0) {
        return std::min(node, limit) * kMiBytes;
    }
    const long long cpu = WholeNumber(mem_per_cpu);
    const long long cpus = WholeNumber(cpus_on_node);
    if (cpu <= 0 || cpus <= 0) {
        return 0;
    }
    // Clamping cpu to limit / cpus keeps cpu * cpus within the limit. For example, "2000" MiB per
    // CPU on "4" CPUs gives 8000 * 2^20 bytes. A per-node value of "0" falls through to this
    // per-CPU path.
    return std::min(cpu, limit / cpus) * cpus * kMiBytes;
}

long long CgroupMemoryLimit(const std::string& proc_cgroup, const std::string& mountinfo)
{
    long long tightest = 0;
    for (const CgroupDir& c : MemoryCgroupDirs(proc_cgroup, mountinfo)) {
        // Each pass drops the last path component, so ".../cgroup/a/b" becomes ".../cgroup/a" and
        // then ".../cgroup". The mount point's own file is read last, because the loop stops once
        // the directory is no longer than the mount point.
        for (std::string dir = c.dir;; dir = dir.substr(0, dir.rfind('/'))) {
            // An unreadable file or a "max" reads as 0 and is skipped. The smallest positive value
            // across every level of both hierarchies wins.
            const long long limit = WholeNumber(FirstLine(dir + "/" + c.limit_file));
            if (limit > 0 && (tightest == 0 || limit < tightest)) {
                tightest = limit;
            }
            if (dir.size() <= c.mount_point.size() || dir.rfind('/') == std::string::npos) {
                break;
            }
        }
    }
    return tightest;
}

MemoryBound DefaultMemoryOf(long long physical_bytes, long long cgroup_bytes,
                            long long slurm_bytes)
{
    // A limit counts only when it is positive and lies below physical memory, or when physical
    // memory is unknown.
    const bool cgroup = cgroup_bytes > 0 && (physical_bytes <= 0 || cgroup_bytes < physical_bytes);
    const bool slurm = slurm_bytes > 0 && (physical_bytes <= 0 || slurm_bytes < physical_bytes);
    // Slurm wins a tie with the cgroup. With 64 GiB physical memory, a 16 GiB cgroup and an 8 GiB
    // Slurm job, the Slurm job gives 6 GiB.
    if (slurm && (!cgroup || slurm_bytes <= cgroup_bytes)) {
        // Dividing before multiplying keeps the product from overflowing; the result rounds down
        // to a multiple of 3.
        return {slurm_bytes / 4 * 3, "3/4 of the Slurm job's " + SizeText(slurm_bytes)};
    }
    if (cgroup) {
        return {cgroup_bytes / 4 * 3, "3/4 of the cgroup memory limit of " + SizeText(cgroup_bytes)};
    }
    if (physical_bytes <= 0) {
        // Used only when neither limit counts and sysconf gave no memory size.
        return {1LL << 30, "1 GiB (physical memory unknown)"};
    }
    return {physical_bytes / 4, "a quarter of physical memory, " + SizeText(physical_bytes)};
}

MemoryBound DefaultMemoryBound()
{
    const long long slurm = SlurmJobMemory(std::getenv("SLURM_MEM_PER_NODE"),
                                           std::getenv("SLURM_MEM_PER_CPU"),
                                           std::getenv("SLURM_CPUS_ON_NODE"));
    const long long cgroup =
        CgroupMemoryLimit(ReadAll("/proc/self/cgroup"), ReadAll("/proc/self/mountinfo"));
    return DefaultMemoryOf(PhysicalMemory(), cgroup, slurm);
}
