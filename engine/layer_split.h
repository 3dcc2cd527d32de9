// Task I of N of a run spread over several processes (a cluster's job
// array): which layers of the run's range this task makes. The shares of
// I = 0..N-1 are contiguous, in order, without gaps or overlaps, and their
// sizes differ by at most one; a share is empty when N exceeds the layers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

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

// What a merge found of task I's file (a part or a share's table).
struct FoundShare {
    std::string fault;        // why it cannot serve; empty when it can
    std::vector<int> layers;  // the layers it holds, in order
};

// The merge's check of a split run over the layers first, first+step, ...,
// last (first <= last, step >= 1) in `count` tasks: every share that holds
// layers must be `found` (by task index) without fault and hold exactly its
// layers; a share left empty (more tasks than layers) needs no file. Returns
// "" when so, else "layers A:B missing: NAME (why)" for each share at fault,
// joined by "; ", `name` giving task I's file. `holding` receives the
// indices of the shares that hold layers, in order: the files to join.
std::string MissingShares(int first, int last, int step, int count,
                          const std::map<int, FoundShare>& found,
                          const std::function<std::string(int)>& name, std::vector<int>& holding);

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
