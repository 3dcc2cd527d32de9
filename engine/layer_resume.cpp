/*
 * Finds which layers of the range an earlier run left complete, asking the run's output to judge
 * its own files, and gathers each layer's warnings from the earlier log so that the new log can
 * give them again.
 */
#include "engine/layer_resume.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "engine/batch_text.h"

std::vector<int> ResumeState::KeptLayers(const BatchScan& scan) const
{
    std::vector<int> layers;
    for (int i = 0; i < scan.layer_count(); ++i) {
        if (Kept(i)) {
            layers.push_back(scan.LayerAt(i));
        }
    }
    return layers;
}

ResumeState FindCompleteLayers(const BatchScan& scan, RunOutput& output)
{
    ResumeState state;
    state.kept.assign(static_cast<size_t>(scan.layer_count()), 0);
    // An output of one file is judged once: every layer is kept if it is complete, and none
    // otherwise.
    if (!output.WholeFile().empty()) {
        state.whole_file = output.EarlierRunComplete();
        state.kept.assign(state.kept.size(), state.whole_file ? 1 : 0);
        return state;
    }
    for (int i = 0; i < scan.layer_count(); ++i) {
        state.kept[static_cast<size_t>(i)] = output.EarlierLayerComplete(scan.LayerAt(i));
    }
    return state;
}

void ReadEarlierWarnings(const std::string& log_name, ResumeState& state)
{
    struct stat info {};
    if (::stat(log_name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return;
    }
    std::ifstream log(log_name);
    std::string line;
    while (std::getline(log, line)) {
        int layer = -1;
        int used = 0;
        // A line counts only when its prefix is exactly the zero-padded form, as "s0012: ..." for
        // layer 12; "s12: ..." is skipped because it differs from the re-printed prefix.
        if (std::sscanf(line.c_str(), "s%d: %n", &layer, &used) == 1 && used > 0 && layer >= 0 &&
            line.compare(0, static_cast<size_t>(used), Printf("s%04d: ", layer)) == 0) {
            state.texts[layer] += line.substr(static_cast<size_t>(used)) + "\n";
        }
    }
}
