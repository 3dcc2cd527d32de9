/*
 * Joins what the tasks of a split run left in one directory into the merged HDF5 file and
 * centres.csv. RunMerge lists the part files and share tables by the split count and index in
 * their names, and refuses files of more than one split count. It checks that no output would
 * replace an input and claims the outputs under a run lock. It then joins the tables and merges
 * the parts into temporaries of one OutputGroup, whose Commit puts them in place. Every failure
 * prints one "sinobatch merge:" line through Fail and returns its status.
 */
#include "sinograms/split_merge.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "engine/batch_files.h"
#include "engine/batch_options.h"
#include "engine/batch_text.h"
#include "engine/centre_csv.h"
#include "imageio/hdf5_merge.h"
#include "engine/layer_split.h"
#include "safety/output_directory.h"
#include "safety/output_group.h"
#include "safety/run_lock.h"
#include "safety/stop_cleanup.h"

namespace fs = std::filesystem;

namespace {

// The merged table's name, put under the directory as the HDF5 output is.
constexpr const char* kTable = "centres.csv";

// How messages name the directory of the parts.
std::string DirectoryText(const std::string& directory)
{
    return directory.empty() ? std::string(".") : directory;
}

// The tasks' files in a directory: N -> I -> name.
using SplitFiles = std::map<int, std::map<int, std::string>>;

// I and N of a name ShareTableName makes; false for any other name.
bool ParseShareTableName(const std::string& name, int& index, int& count)
{
    // A name passes only if it equals what ShareTableName makes for the parsed numbers, so text
    // after ".csv" or another spelling of the numbers is not taken; "centres.1-of-3.csv" gives
    // index 1 of 3, while "centres.3-of-3.csv" fails index < count.
    return std::sscanf(name.c_str(), "centres.%d-of-%d.csv", &index, &count) == 2 && count >= 1 &&
           index >= 0 && index < count && ShareTableName(index, count) == name;
}

void ListSplitFiles(const std::string& directory, SplitFiles& parts, SplitFiles& tables)
{
    std::error_code ec;
    // An unreadable directory ends the loop with both maps empty, which RunMerge reports as no
    // files; keying by count first keeps the files of different splits apart.
    for (fs::directory_iterator it(directory.empty() ? "." : directory, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        int index = 0;
        int count = 0;
        if (ParseSplitPartName(name, index, count)) {
            parts[count][index] = UnderDirectory(directory, name);
        } else if (ParseShareTableName(name, index, count)) {
            tables[count][index] = UnderDirectory(directory, name);
        }
    }
}

// The tables of task 0 to N-1 in order, each exactly its share of the range:
// their rows one after another. False with `error` naming the missing layers
// and the tables at fault.
bool JoinTables(const std::string& directory, int count, const std::map<int, std::string>& tables,
                std::vector<CentreRow>& rows, std::string& error)
{
    // First pass: each table is read and checked, its fault kept by index; the first table without
    // a fault becomes the reference whose layer range every other must repeat.
    std::map<int, TableShare> shares;
    std::map<int, std::vector<CentreRow>> share_rows;
    std::map<int, std::string> faults;
    const TableShare* reference = nullptr;
    for (const auto& [index, name] : tables) {
        std::string fault;
        if (!ReadShareTable(name, share_rows[index], shares[index], fault)) {
            faults[index] = fault;
        } else if (shares[index].index != index || shares[index].count != count) {
            faults[index] = Printf("its first line says share %d of %d", shares[index].index,
                                   shares[index].count);
        } else if (reference == nullptr) {
            // Pointing into the map is sound because std::map insertions never move existing
            // elements.
            reference = &shares[index];
        } else if (shares[index].range_first != reference->range_first ||
                   shares[index].range_last != reference->range_last) {
            faults[index] = "from another run: layers " +
                            RangeText(shares[index].range_first, shares[index].range_last) +
                            ", not " + RangeText(reference->range_first, reference->range_last);
        }
    }
    // With no table free of faults there is no range to check against, so every fault found is
    // listed.
    if (reference == nullptr) {
        error = "no readable centre table of the " + std::to_string(count) + " shares in " +
                DirectoryText(directory);
        for (const auto& [index, fault] : faults) {
            error += "; " + fault;
        }
        return false;
    }
    // Second pass: every listed table, faulted or not, goes to MissingShares with its fault and
    // the layers it read.
    std::map<int, FoundShare> found;
    for (const auto& [index, name] : tables) {
        FoundShare& share = found[index];
        if (faults.count(index) != 0) {
            share.fault = faults.at(index);
        }
        for (const CentreRow& row : share_rows[index]) {
            share.layers.push_back(row.layer);
        }
    }
    std::vector<int> holding;
    // An empty result means the shares cover the reference range; holding then gives the tables
    // whose rows are joined, in order, and the lambda names the file a missing share would have.
    const std::string missing = MissingShares(
        reference->range_first, reference->range_last, 1, count, found,
        [&](int index) { return UnderDirectory(directory, ShareTableName(index, count)); }, holding);
    if (!missing.empty()) {
        error = "cannot merge the " + std::to_string(count) + " centre tables in " +
                DirectoryText(directory) + ": " + missing;
        return false;
    }
    // The rows of the tables in holding are appended in holding's order.
    rows.clear();
    for (const int index : holding) {
        rows.insert(rows.end(), share_rows[index].begin(), share_rows[index].end());
    }
    return true;
}

// The files the merge reads, and the scan's beside them, which no output may
// replace: the parts, the tables, output.log and every image.
RunInputs MergeInputs(const SplitFiles& parts, const SplitFiles& tables)
{
    // Every name registered here is one CheckOutputs refuses to let an output replace.
    RunInputs inputs;
    for (const auto& [count, names] : parts) {
        for (const auto& [index, name] : names) {
            inputs.Add(name, "part " + name + " of the merge");
        }
    }
    for (const auto& [count, names] : tables) {
        for (const auto& [index, name] : names) {
            inputs.Add(name, "the centre table " + name + " of the merge");
        }
    }
    inputs.Add("output.log", "the scan's log output.log");
    std::error_code ec;
    // The images are looked for in the current directory, the scan's, whatever the parts'
    // directory; a listing error just stops the search.
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".img") {
            const std::string name = it->path().filename().string();
            inputs.Add(name, "image " + name + " of the scan");
        }
    }
    return inputs;
}

int Fail(int status, const std::string& message)
{
    std::fprintf(stderr, "sinobatch merge: %s\n", message.c_str());
    return status;
}

}  // namespace

int RunMerge(const MergeOptions& options)
{
    const std::string& dir = options.directory;
    DirectoryRefusal refusal;
    // The directory counts as a given --output-dir only when it is non-empty.
    if (!CheckOutputDirectories({{dir, kOutputDirOption, !dir.empty()}}, refusal)) {
        return Fail(refusal.bad_option ? kBatchBadOptions : kBatchFailed, refusal.message);
    }
    // Declared before the lock and the group that add to it, so it is destroyed after them.
    TemporaryFiles temporaries;
    StopCleanup stop(temporaries);
    SplitFiles parts;
    SplitFiles tables;
    ListSplitFiles(dir, parts, tables);
    if (parts.empty() && tables.empty()) {
        return Fail(kBatchFailed, "no part files sinograms.I-of-N.h5 and no centre tables "
                                  "centres.I-of-N.csv in " + DirectoryText(dir) +
                                  "; run the merge in the directory of the tasks of sinobatch "
                                  "--split, or give it their --output-dir");
    }
    // Refused: tables of more than one split count, or parts and tables of different counts.
    // Tables of 3 and 4 ways give a=3, b=4; parts of 2 ways with tables of 3 give a=3, b=2. Both
    // branches need tables non-empty, so tables.begin() is valid.
    if (tables.size() > 1 ||
        (!parts.empty() && !tables.empty() && parts.begin()->first != tables.begin()->first)) {
        const int a = tables.begin()->first;
        const int b = tables.size() > 1 ? tables.rbegin()->first : parts.begin()->first;
        return Fail(kBatchFailed, "files of runs split " + std::to_string(a) + " and " +
                                      std::to_string(b) + " ways lie in " + DirectoryText(dir) +
                                      " (e.g. " +
                                      tables.begin()->second.begin()->second + "); remove the "
                                      "stale ones");
    }
    const std::string output = UnderDirectory(dir, options.output);
    const std::string table = UnderDirectory(dir, kTable);
    std::vector<OutputName> outputs;
    if (!parts.empty()) {
        outputs.push_back({output, HiddenPartName(output), "--output"});
    }
    if (!tables.empty()) {
        outputs.push_back({table, table + ".part", "the centre table"});
    }
    std::string error;
    // Status 2: an output would replace one of the merge's inputs.
    if (!CheckOutputs(outputs, MergeInputs(parts, tables), error)) {
        return Fail(kBatchBadOptions, error);
    }
    RunLock lock(temporaries);
    std::vector<std::string> files;
    for (const OutputName& name : outputs) {
        files.push_back(name.final_name);
    }
    // The final names are claimed under the lock before anything is written.
    if (!ClaimOutputs(lock, "sinobatch merge", files, RunClaim{}, error)) {
        return Fail(kBatchFailed, error);
    }
    OutputGroup group(temporaries, options.sync);
    std::vector<CentreRow> rows;
    if (!tables.empty()) {
        // After the check above, the tables hold exactly one split count.
        const int count = tables.begin()->first;
        if (!JoinTables(dir, count, tables.begin()->second, rows, error)) {
            return Fail(kBatchFailed, error);
        }
    }
    if (!parts.empty()) {
        // The merged file is written to the temporary the group returns, not to its final name.
        const std::string temporary = group.Add(output);
        if (!MergeSplitParts(DirectoryText(dir), output, temporary, error)) {
            return Fail(kBatchFailed, error);
        }
    }
    if (!tables.empty()) {
        // The temporary name matches the one given to CheckOutputs for the table.
        const std::string temporary = group.Add(table, table + ".part");
        if (!WriteCentreTable(temporary, rows, nullptr, error)) {
            return Fail(kBatchFailed, error);
        }
    }
    // Commit renames both temporaries into place; an earlier return leaves both final files as
    // they were.
    if (!group.Commit(error)) {
        return Fail(kBatchFailed, error);
    }
    // No centre line is printed when there were no tables or the joined tables held no rows.
    if (!rows.empty()) {
        PrintCentreLine(rows, table, nullptr, stdout);
    }
    return kBatchDone;
}
