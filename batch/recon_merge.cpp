/*
 * Merges the outputs of the tasks of a split reconstruction in the current directory. The volume
 * parts volume.I-of-N.h5 become one volume at --output, and the centre tables
 * rec/centres.I-of-N.csv become rec/centres.csv. Files are found by pattern and grouped by N, and
 * the merge refuses when nothing matches or when more than one N is present. The outputs are
 * checked against the parts, claimed under the run lock, written to temporaries of an OutputGroup
 * and committed together.
 */
#include "recon_merge.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <vector>

#include "batch_options.h"
#include "file_failure.h"
#include "hdf5_volume_merge.h"
#include "output_group.h"
#include "regular_file.h"
#include "resources.h"
#include "run_lock.h"
#include "stop_cleanup.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTable = "rec/centres.csv";

int Fail(int status, const std::string& message)
{
    std::fprintf(stderr, "sinorecon merge: %s\n", message.c_str());
    return status;
}

// N -> I -> name of the files in `directory` named PREFIX.I-of-N.SUFFIX.
std::map<int, std::map<int, std::string>> SplitNames(const std::string& directory,
                                                     const std::string& pattern)
{
    std::map<int, std::map<int, std::string>> found;
    const std::regex name(pattern);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored)) {
        std::smatch m;
        const std::string file = entry.path().filename().string();
        if (std::regex_match(file, m, name) && m[1].str().size() < 6 && m[2].str().size() < 6) {
            found[std::stoi(m[2].str())][std::stoi(m[1].str())] = (fs::path(directory) / file).string();
        }
    }
    return found;
}

// The share tables joined, ascending by layer; false with `error` naming
// the missing share or the line at fault.
bool JoinTables(int count, const std::map<int, std::string>& tables, std::string& text,
                std::string& error)
{
    std::map<int, std::string> rows;
    for (int i = 0; i < count; ++i) {
        const auto it = tables.find(i);
        const std::string name = "rec/centres." + std::to_string(i) + "-of-" +
                                 std::to_string(count) + ".csv";
        if (it == tables.end()) {
            error = "cannot merge the " + std::to_string(count) + " centre tables in rec: " +
                    name + " (no such file)";
            return false;
        }
        if (!RegularFile(it->second)) {
            error = NotRegularFile(name);
            return false;
        }
        std::ifstream in(it->second);
        std::string line;
        if (!std::getline(in, line) || line != "layer,centre") {
            error = name + " is not a centre table of sinorecon";
            return false;
        }
        while (std::getline(in, line)) {
            int layer = -1;
            double centre = 0;
            // Each row must give an integer layer and a number, separated by a comma.
            if (std::sscanf(line.c_str(), "%d,%lf", &layer, &centre) != 2 || layer < 0 ||
                rows.count(layer) > 0) {
                error = name + ": \"" + line + "\" is not a new layer's row";
                return false;
            }
            rows[layer] = line;
        }
    }
    text = "layer,centre\n";
    for (const auto& [layer, line] : rows) {
        text += line + "\n";
    }
    return true;
}

bool WriteText(const std::string& path, const std::string& text, std::string& error)
{
    FileHandle file(std::fopen(path.c_str(), "w"));
    if (!file) {
        error = FileFailure("cannot create " + path, errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // The file is closed before the result is judged, so a write that fails only when buffered
    // data is flushed is still caught. EIO stands in when a short write left errno at zero.
    if (std::fclose(file.release()) != 0 || !written) {
        error = FileFailure("cannot write " + path, errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

}  // namespace

int RunReconMerge(const ReconMergeOptions& options)
{
    TemporaryFiles temporaries;
    StopCleanup stop(temporaries);
    // Volume parts are looked for in the current directory, and centre tables in rec.
    const auto parts = SplitNames(".", R"(volume\.(\d+)-of-(\d+)\.h5)");
    const auto tables = SplitNames("rec", R"(centres\.(\d+)-of-(\d+)\.csv)");
    if (parts.empty() && tables.empty()) {
        return Fail(kBatchFailed, "no parts volume.I-of-N.h5 and no centre tables "
                                  "rec/centres.I-of-N.csv here; run the merge in the directory "
                                  "of the tasks of sinorecon --split");
    }
    // More than one key of N means files from splits of different sizes are mixed.
    if (parts.size() > 1 || tables.size() > 1) {
        return Fail(kBatchFailed, "files of runs split in different numbers of tasks lie here; "
                                  "remove the stale ones");
    }
    std::vector<OutputName> outputs;
    RunInputs inputs;
    if (!parts.empty()) {
        outputs.push_back({options.output, HiddenPartName(options.output), "--output"});
        // Each part is registered as an input, so --output cannot name one of the files being
        // merged.
        for (const auto& [index, name] : parts.begin()->second) {
            inputs.Add(name, "the part " + name);
        }
    }
    if (!tables.empty()) {
        outputs.push_back({kTable, std::string(kTable) + ".part", "the centre table"});
        for (const auto& [index, name] : tables.begin()->second) {
            inputs.Add(name, "the centre table " + name);
        }
    }
    std::string error;
    if (!CheckOutputs(outputs, inputs, error)) {
        return Fail(kBatchBadOptions, error);
    }
    RunLock lock(temporaries);
    std::vector<std::string> files;
    for (const OutputName& name : outputs) {
        files.push_back(name.final_name);
    }
    if (!ClaimOutputs(lock, "sinorecon merge", files, RunClaim{}, error)) {
        return Fail(kBatchFailed, error);
    }
    OutputGroup group(temporaries, options.sync);
    std::string table;
    // The tables are joined in memory before the volume is merged, so a bad table stops the run
    // before any output file is written; the first key is N.
    if (!tables.empty() &&
        !JoinTables(tables.begin()->first, tables.begin()->second, table, error)) {
        return Fail(kBatchFailed, error);
    }
    if (!parts.empty()) {
        // The group hands back the temporary name that the merge writes to, and Commit later gives
        // it its final name.
        const std::string temporary = group.Add(options.output);
        if (!MergeVolumeParts(".", temporary, error)) {
            return Fail(kBatchFailed, error);
        }
    }
    if (!tables.empty()) {
        const std::string temporary = group.Add(kTable, std::string(kTable) + ".part");
        if (!WriteText(temporary, table, error)) {
            return Fail(kBatchFailed, error);
        }
    }
    // Both outputs get their final names only here, after every part has been written.
    if (!group.Commit(error)) {
        return Fail(kBatchFailed, error);
    }
    return kBatchDone;
}
