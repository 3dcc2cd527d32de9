// The default of --memory: the limits a process really has (a Slurm job's
// memory, the cgroup hierarchy's limits) before the machine's memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e_harness.h"
#include "engine/memory_limit.h"

namespace {

namespace fs = std::filesystem;

constexpr long long kMiB = 1LL << 20;
constexpr long long kGiB = 1LL << 30;

TEST(MemoryLimit, SlurmJobMemoryFromItsVariables)
{
    struct Case {
        const char* per_node;
        const char* per_cpu;
        const char* cpus;
        long long bytes;
    };
    const Case cases[] = {
        {"400", nullptr, nullptr, 400 * kMiB},
        {"400", "1024", "8", 400 * kMiB},  // the job's whole memory first
        {nullptr, "1024", "3", 3 * kGiB},
        {nullptr, "1024", nullptr, 0},     // per CPU, but how many CPUs?
        {nullptr, nullptr, "4", 0},
        {"0", nullptr, nullptr, 0},
        {"400M", nullptr, nullptr, 0},     // Slurm writes plain MiB; anything else is no value
        {"", "", "", 0},
        {"-5", "1024", "2", 2 * kGiB},
        {"99999999999999999999", nullptr, nullptr, 0},
        {nullptr, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.per_node ? c.per_node : "unset") << " "
                                        << (c.per_cpu ? c.per_cpu : "unset") << " "
                                        << (c.cpus ? c.cpus : "unset"));
        EXPECT_EQ(SlurmJobMemory(c.per_node, c.per_cpu, c.cpus), c.bytes);
    }
}

// A cgroup hierarchy of files under a scan directory, mounted (as far as
// the mountinfo text says) at `root`/mnt.
class FakeCgroups {
public:
    explicit FakeCgroups(const e2e::ScanDir& dir) : mount_(dir.path() + "/mnt") {}

    const std::string& mount() const { return mount_; }

    void Limit(const std::string& cgroup, const char* file, const std::string& value) const
    {
        fs::create_directories(mount_ + cgroup);
        std::ofstream(mount_ + cgroup + "/" + file) << value << "\n";
    }

    // One mountinfo line for this hierarchy.
    std::string Mount(const std::string& root, const std::string& type,
                      const std::string& super_options) const
    {
        return "35 31 0:32 " + root + " " + mount_ + " rw,relatime shared:9 - " + type + " " +
               type + " " + super_options + "\n";
    }

private:
    std::string mount_;
};

const std::string kOtherMounts =
    "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n";

TEST(MemoryLimit, CgroupV2TakesTheTightestLimitFromTheProcessUp)
{
    e2e::ScanDir dir;
    const FakeCgroups cg(dir);
    cg.Limit("", "memory.max", "max");
    cg.Limit("/system.slice", "memory.max", "8589934592");
    cg.Limit("/system.slice/slurmstepd.scope", "memory.max", "max");
    cg.Limit("/system.slice/slurmstepd.scope/job_7", "memory.max", "1073741824");
    cg.Limit("/system.slice/slurmstepd.scope/job_7/step_batch", "memory.max", "max");
    const std::string mounts = kOtherMounts + cg.Mount("/", "cgroup2", "rw,nsdelegate");
    const std::string own = "0::/system.slice/slurmstepd.scope/job_7/step_batch\n";
    EXPECT_EQ(CgroupMemoryLimit(own, mounts), kGiB);
    // A parent's limit binds its children too.
    cg.Limit("/system.slice", "memory.max", "536870912");
    EXPECT_EQ(CgroupMemoryLimit(own, mounts), 512 * kMiB);
    // Nothing but "max": no limit.
    cg.Limit("/system.slice", "memory.max", "max");
    cg.Limit("/system.slice/slurmstepd.scope/job_7", "memory.max", "max");
    EXPECT_EQ(CgroupMemoryLimit(own, mounts), 0);
}

TEST(MemoryLimit, CgroupV1ReadsTheMemoryControllersHierarchy)
{
    e2e::ScanDir dir;
    const FakeCgroups cg(dir);
    // v1 writes "no limit" as a page-rounded largest value.
    cg.Limit("", "memory.limit_in_bytes", "9223372036854771712");
    cg.Limit("/slurm", "memory.limit_in_bytes", "9223372036854771712");
    cg.Limit("/slurm/uid_0/job_7", "memory.limit_in_bytes", "419430400");
    const std::string own = "9:name=systemd:/\n5:cpu,cpuacct:/\n4:memory:/slurm/uid_0/job_7\n0::/\n";
    EXPECT_EQ(CgroupMemoryLimit(own, kOtherMounts + cg.Mount("/", "cgroup", "rw,memory")),
              400 * kMiB);
    // The same files under a hierarchy of another controller are no memory limit.
    EXPECT_EQ(CgroupMemoryLimit(own, kOtherMounts + cg.Mount("/", "cgroup", "rw,cpu,cpuacct")), 0);
    // A v1 file in a v2 mount is not its limit file.
    EXPECT_EQ(CgroupMemoryLimit("0::/slurm/uid_0/job_7\n", kOtherMounts + cg.Mount("/", "cgroup2", "rw")),
              0);
}

TEST(MemoryLimit, CgroupSeenFromInsideAContainer)
{
    e2e::ScanDir dir;
    const FakeCgroups cg(dir);
    // The mount shows the hierarchy from the container's cgroup down; a limit
    // file beside the mount point belongs to no cgroup of it.
    cg.Limit("", "memory.max", "2147483648");
    cg.Limit("/work", "memory.max", "max");
    std::ofstream(dir.path() + "/memory.max") << "1048576\n";
    const std::string mount = cg.Mount("/docker/abc", "cgroup2", "rw");
    EXPECT_EQ(CgroupMemoryLimit("0::/docker/abc/work\n", kOtherMounts + mount), 2 * kGiB);
    EXPECT_EQ(CgroupMemoryLimit("0::/docker/abc\n", kOtherMounts + mount), 2 * kGiB);
    // A cgroup outside the mount's root, or one that only shares its prefix.
    EXPECT_EQ(CgroupMemoryLimit("0::/docker/other\n", kOtherMounts + mount), 0);
    EXPECT_EQ(CgroupMemoryLimit("0::/docker/abcd\n", kOtherMounts + mount), 0);
    // No cgroup mount, or no line for the process.
    EXPECT_EQ(CgroupMemoryLimit("0::/docker/abc\n", kOtherMounts), 0);
    EXPECT_EQ(CgroupMemoryLimit("", kOtherMounts + mount), 0);
}

TEST(MemoryLimit, DefaultFollowsTheTightestLimitBelowPhysicalMemory)
{
    struct Case {
        long long physical, cgroup, slurm;
        long long bytes;
        const char* source;  // the start of the source text
    };
    const Case cases[] = {
        {24 * kGiB, 0, 0, 6 * kGiB, "a quarter of physical memory, 24.0 GiB"},
        {24 * kGiB, 400 * kMiB, 0, 300 * kMiB, "3/4 of the cgroup memory limit of 400.0 MiB"},
        {24 * kGiB, 0, 400 * kMiB, 300 * kMiB, "3/4 of the Slurm job's 400.0 MiB"},
        {24 * kGiB, 2 * kGiB, 1 * kGiB, 768 * kMiB, "3/4 of the Slurm job's"},
        {24 * kGiB, 1 * kGiB, 2 * kGiB, 768 * kMiB, "3/4 of the cgroup"},
        // Limits at or above the machine's memory limit nothing.
        {24 * kGiB, 9223372036854771712LL, 0, 6 * kGiB, "a quarter of physical memory"},
        {24 * kGiB, 0, 24 * kGiB, 6 * kGiB, "a quarter of physical memory"},
        {24 * kGiB, 30 * kGiB, 16 * kGiB, 12 * kGiB, "3/4 of the Slurm job's 16.0 GiB"},
        {0, 0, 0, kGiB, "1 GiB"},
        {0, 0, 8 * kGiB, 6 * kGiB, "3/4 of the Slurm job's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.physical << " " << c.cgroup << " " << c.slurm);
        const MemoryBound bound = DefaultMemoryOf(c.physical, c.cgroup, c.slurm);
        EXPECT_EQ(bound.bytes, c.bytes);
        EXPECT_EQ(bound.source.rfind(c.source, 0), 0u) << bound.source;
    }
}

}  // namespace
