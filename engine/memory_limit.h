// The default of --memory: a share of the memory this process may really
// use. Inside a batch job or a container that is the job's or the
// container's limit, not the machine's memory, which other jobs share.
#pragma once

#include <string>

// The default bound and, for the plan's report, where it came from.
struct MemoryBound {
    long long bytes = 0;
    std::string source;  // "3/4 of the cgroup memory limit of 400.0 MiB", ...
};

// The memory a Slurm job holds on this node, in bytes, from its variables
// (values in MiB, null when unset): SLURM_MEM_PER_NODE, else
// SLURM_MEM_PER_CPU times SLURM_CPUS_ON_NODE. 0 when neither is a positive
// whole number.
long long SlurmJobMemory(const char* mem_per_node, const char* mem_per_cpu,
                         const char* cpus_on_node);

// The tightest memory limit, in bytes, of the cgroups that hold this
// process, from the texts of /proc/self/cgroup and /proc/self/mountinfo:
// memory.max (cgroup v2) or memory.limit_in_bytes (v1) of its own cgroup and
// of every cgroup above it that the mount shows (a parent's limit binds its
// children). 0 when no file holds a number ("max" is no limit).
long long CgroupMemoryLimit(const std::string& proc_cgroup, const std::string& mountinfo);

// 3/4 of the tighter of the two limits (0: none) when it lies below physical
// memory (the rest is room for the kernel's cache of the files read and
// written, which such a limit counts too); else a quarter of physical memory,
// which leaves the machine to others.
MemoryBound DefaultMemoryOf(long long physical_bytes, long long cgroup_bytes,
                            long long slurm_bytes);

// The same for this process, on this machine, in this job.
MemoryBound DefaultMemoryBound();
