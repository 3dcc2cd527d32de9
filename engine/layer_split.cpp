#include "engine/layer_split.h"

#include <cstdint>
#include <cstdlib>

#include "engine/batch_text.h"

namespace {

// Plain decimal digits, at most nine of them, so the value fits in an int.
bool ParseCount(const std::string& text, int& value)
{
    // Refusing anything but digits beforehand means stoi here can neither throw nor overflow.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoi(text);
    return true;
}

}  // namespace

LayerShare ShareOfRange(int first, int last, const SplitTask& task)
{
    // 64-bit: a range of up to 2^31 layers times the task index.
    const int64_t total = static_cast<int64_t>(last) - first + 1;
    // For 10 layers in 3 tasks, base is 3 and extra is 1: task 0 gets 4 layers from first, task 1
    // three from first+4, and task 2 three from first+7.
    const int64_t base = total / task.count;
    const int64_t extra = total % task.count;  // the first `extra` shares hold one more
    const int64_t index = task.index;
    LayerShare share;
    share.first = static_cast<int>(first + index * base + (index < extra ? index : extra));
    share.count = static_cast<int>(base + (index < extra ? 1 : 0));
    return share;
}

std::string MissingShares(int first, int last, int step, int count,
                          const std::map<int, FoundShare>& found,
                          const std::function<std::string(int)>& name, std::vector<int>& holding)
{
    std::string missing;
    holding.clear();
    // The number of layers on the stride: first 0, last 10 and step 5 give 3.
    const int layers = (last - first) / step + 1;
    for (int index = 0; index < count; ++index) {
        // The share in the stride's own counting, then as layers.
        const LayerShare share = ShareOfRange(0, layers - 1, SplitTask{index, count});
        if (share.count == 0) {
            continue;  // more tasks than layers: this one made nothing
        }
        holding.push_back(index);
        // Maps share positions back to layer numbers: position 2, with first 0 and step 5, is
        // layer 10.
        const int share_first = first + share.first * step;
        const int share_last = first + share.last() * step;
        const auto it = found.find(index);
        std::string why;
        if (it == found.end()) {
            why = "no such file";
        } else if (!it->second.fault.empty()) {
            why = it->second.fault;
        } else {
            const std::vector<int>& own = it->second.layers;
            // A task's layers pass only when they are exactly its share's layers, in order, with
            // none missing or extra.
            bool exact = own.size() == static_cast<size_t>(share.count);
            for (size_t k = 0; exact && k < own.size(); ++k) {
                exact = own[k] == share_first + static_cast<int>(k) * step;
            }
            if (exact) {
                continue;
            }
            why = "its layers are not those of its share";
        }
        // All faults are joined into one line, separated by semicolons; `holding` lists every task
        // that had a share, whether it passed or not.
        missing += (missing.empty() ? "" : "; ") + std::string("layers ") +
                   RangeText(share_first, share_last) + " missing: " + name(index) + " (" + why +
                   ")";
    }
    return missing;
}

bool ParseSplit(const std::string& text, SplitTask& task, std::string& error)
{
    const size_t slash = text.find('/');
    int index = 0;
    int count = 0;
    if (slash == std::string::npos || !ParseCount(text.substr(0, slash), index) ||
        !ParseCount(text.substr(slash + 1), count)) {
        error = "--split takes I/N (task I of N, counted from 0) or slurm, not '" + text + "'";
        return false;
    }
    // Text with a sign never parses, so index is never negative here; 3/3 fails because index
    // equals count.
    if (count < 1 || index >= count) {
        error = "--split " + text + ": I must be at least 0 and below N, and N at least 1";
        return false;
    }
    task.index = index;
    task.count = count;
    return true;
}

bool SplitFromSlurm(const SlurmArrayEnv& env, SplitTask& task, std::string& error)
{
    struct Variable {
        const char* name;
        const char* text;
        int value;
    };
    Variable vars[] = {{"SLURM_ARRAY_TASK_ID", env.task_id, 0},
                       {"SLURM_ARRAY_TASK_MIN", env.task_min, 0},
                       {"SLURM_ARRAY_TASK_COUNT", env.task_count, 0},
                       {"SLURM_ARRAY_TASK_MAX", env.task_max, 0}};
    for (Variable& v : vars) {
        // Only SLURM_ARRAY_TASK_MAX may be unset; without it, the gap check below is skipped.
        const bool optional = &v == &vars[3];
        if (v.text == nullptr && optional) {
            continue;
        }
        if (v.text == nullptr) {
            error = std::string("--split slurm: ") + v.name +
                    " is not set (run as a task of a job array, sbatch --array)";
            return false;
        }
        if (!ParseCount(v.text, v.value)) {
            error = std::string("--split slurm: ") + v.name + " is '" + v.text +
                    "', not a task number";
            return false;
        }
    }
    const int id = vars[0].value;
    const int min = vars[1].value;
    const int count = vars[2].value;
    // The id's distance from the minimum is the task index: id 7, with minimum 5 and count 4, is
    // task 2.
    if (count < 1 || id < min || id - min >= count) {
        error = "--split slurm: task " + std::to_string(id) + " is not one of the " +
                std::to_string(count) + " tasks from " + std::to_string(min) + " on";
        return false;
    }
    // With the maximum known, the ids must run from min to max without gaps: min 0 and max 9 need
    // count 10.
    if (env.task_max != nullptr && vars[3].value - min + 1 != count) {
        error = "--split slurm: the array's " + std::to_string(count) + " tasks are not the ids " +
                std::to_string(min) + " to " + std::to_string(vars[3].value) +
                " without gaps; give the array a plain range such as --array=0-" +
                std::to_string(count - 1);
        return false;
    }
    task.index = id - min;
    task.count = count;
    return true;
}

SlurmArrayEnv SlurmArrayEnvOfProcess()
{
    SlurmArrayEnv env;
    // A null pointer marks an unset variable, which SplitFromSlurm reports by name.
    env.task_id = std::getenv("SLURM_ARRAY_TASK_ID");
    env.task_min = std::getenv("SLURM_ARRAY_TASK_MIN");
    env.task_count = std::getenv("SLURM_ARRAY_TASK_COUNT");
    env.task_max = std::getenv("SLURM_ARRAY_TASK_MAX");
    return env;
}
