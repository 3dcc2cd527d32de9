// Task I of N of a run spread over several processes (a cluster's job
// array): which layers of the run's range this task makes. The shares of
// I = 0..N-1 are contiguous, in order, without gaps or overlaps, and their
// sizes differ by at most one; a share is empty when N exceeds the layers.
#pragma once

#include <string>

struct SplitTask {
    int index = 0;  // I, counted from 0
    int count = 1;  // N >= 1
};

// A run of `count` layers from `first` on; count 0 is the empty share.
struct LayerShare {
    int first = 0;
    int count = 0;
    int last() const { return first + count - 1; }
};

// Share `task.index` of `task.count` of the inclusive range first..last
// (first <= last). The larger shares come first.
LayerShare ShareOfRange(int first, int last, const SplitTask& task);

// "I/N": plain digits, 0 <= I < N. On a refusal `error` says why.
bool ParseSplit(const std::string& text, SplitTask& task, std::string& error);

// The job array's view of this task, from the values of SLURM_ARRAY_TASK_ID,
// SLURM_ARRAY_TASK_MIN, SLURM_ARRAY_TASK_COUNT and SLURM_ARRAY_TASK_MAX (null
// when unset): I = ID - MIN, N = COUNT. Refused when one of the first three
// is unset or not a number, or when the ids do not run MIN, MIN+1, ..., MAX
// without holes (a stepped or listed array would leave layers unmade).
struct SlurmArrayEnv {
    const char* task_id = nullptr;
    const char* task_min = nullptr;
    const char* task_count = nullptr;
    const char* task_max = nullptr;
};
bool SplitFromSlurm(const SlurmArrayEnv& env, SplitTask& task, std::string& error);

// The values of those variables in this process's environment.
SlurmArrayEnv SlurmArrayEnvOfProcess();
