/*
 * Joins what the tasks of sinorecon --split left behind. It finds the parts and the share tables
 * by their names, refuses when there are none or when two task counts lie here, checks that no
 * output replaces an input, and claims the outputs under the run lock. Each table and each part is
 * then read and compared with the first sound one of its kind, and MissingShares decides whether
 * the shares cover every layer, all before anything is written. Only then are the volume and the
 * joined table written to temporaries of one OutputGroup, whose Commit puts both in place.
 */
#include "volumes/recon_merge.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "engine/batch_options.h"
#include "engine/batch_text.h"
#include "engine/centre_csv.h"
#include "safety/file_failure.h"
#include "imageio/hdf5_merge.h"
#include "imageio/hdf5_volume_merge.h"
#include "engine/layer_split.h"
#include "safety/output_group.h"
#include "safety/regular_file.h"
#include "core/resources.h"
#include "safety/run_lock.h"
#include "safety/stop_cleanup.h"

namespace {

namespace fs = std::filesystem;

// The joined table's path, relative to the directory the merge runs in; its temporary is this path
// plus ".part".
constexpr const char* kTable = "rec/centres.csv";

// Prints the message with the merge's prefix and passes the status through, so each refusal is a
// single return.
int Fail(int status, const std::string& message)
{
    std::fprintf(stderr, "sinorecon merge: %s\n", message.c_str());
    return status;
}

// N -> I -> name of the files in `directory` that `parse` takes for a
// task's file.
using SplitFiles = std::map<int, std::map<int, std::string>>;
// An unreadable or missing directory ends the walk early and yields an empty map, which the caller
// treats as "none here". Names that `parse` rejects are skipped. The outer key is the task count
// N, so more than one outer key means files from runs split differently.
SplitFiles SplitNames(const std::string& directory,
                      bool (*parse)(const std::string&, int&, int&))
{
    SplitFiles found;
    std::error_code ec;
    // The error_code overloads keep a directory that cannot be read from throwing; the loop stops
    // at the first error instead.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        int index = 0;
        int count = 0;
        if (parse(file, index, count)) {
            found[count][index] = (fs::path(directory) / file).string();
        }
    }
    return found;
}

// Takes names such as centres.2-of-4.csv, giving index 2 and count 4; the prefix and suffix are
// stripped by ParseSplitName.
bool ParseTableName(const std::string& name, int& index, int& count)
{
    return ParseSplitName(name, "centres.", ".csv", index, count);
}

// "0:5", or "0:10:2" for a stride.
std::string LayersText(int first, int last, int step)
{
    // Example: (0, 10, 2) gives RangeText(0, 10) followed by ":2"; a step of 1 adds nothing, so an
    // unstrided range prints as just its ends.
    return RangeText(first, last) + (step > 1 ? ":" + std::to_string(step) : std::string());
}

// "none" of "stripe removal: none", as a run describes its rings.
std::string Stages(const std::string& rings)
{
    const std::string head = "stripe removal: ";
    // Example: "stripe removal: none" gives "none". A string without the prefix comes back
    // unchanged, and compare clamps its length, so a shorter string is handled too.
    return rings.compare(0, head.size(), head) == 0 ? rings.substr(head.size()) : rings;
}

// How `part` differs from `reference`, the first sound part: "" when both
// are of one run.
std::string Difference(const VolumePart& part, const VolumePart& reference)
{
    const Hdf5VolumeInfo& a = part.info;
    const Hdf5VolumeInfo& b = reference.info;
    // Each field is a label and the two values as text, so every kind of value is compared the
    // same way, as strings.
    const struct {
        const char* what;
        std::string mine;
        std::string theirs;
    } fields[] = {
        {"layers", LayersText(a.range_first, a.range_last, a.range_step),
         LayersText(b.range_first, b.range_last, b.range_step)},
        {"size", std::to_string(a.size), std::to_string(b.size)},
        {"bin", std::to_string(a.bin), std::to_string(b.bin)},
        {"method", a.method, b.method},
        {"filter", a.filter, b.filter},
        {"arc", Printf("%g", a.arc_degrees), Printf("%g", b.arc_degrees)},
        {"centre from", a.centre_mode, b.centre_mode},
        {"stripe removal", Stages(a.rings), Stages(b.rings)},
        {"sinograms", a.sinograms.empty() ? "the default edition's" : a.sinograms,
         b.sinograms.empty() ? "the default edition's" : b.sinograms},
        {"pixel size", Printf("%g", a.pixel_size_um), Printf("%g", b.pixel_size_um)},
        {"pixels", a.pixels, b.pixels},
        {"values", a.values, b.values},
        {"version", a.version, b.version},
    };
    // Fields are checked in the order listed, and only the first one that differs is reported. The
    // reference compared with itself yields "".
    for (const auto& f : fields) {
        if (f.mine != f.theirs) {
            return std::string("from another run: ") + f.what + " " + f.mine + ", not " +
                   f.theirs + " as in " + reference.name;
        }
    }
    return "";
}

// The sound parts of the split in `directory`, in layer order; false with
// `error` naming the missing layers and the parts at fault.
bool GatherParts(const std::string& directory, int count, const std::map<int, std::string>& names,
                 std::vector<VolumePart>& parts, std::vector<const VolumePart*>& usable,
                 std::string& error)
{
    // The vector is sized once, before any pointer into it is taken, so `reference` and `by_index`
    // stay valid; growing it later would move the parts.
    parts.resize(names.size());
    const VolumePart* reference = nullptr;
    std::string faults;
    size_t k = 0;
    // The first pass reads every part and picks the first sound one in index order as the
    // reference that the others must match.
    for (const auto& [index, name] : names) {
        VolumePart& part = parts[k++];
        ReadVolumePart(directory, index, count, part);
        if (!part.fault.empty()) {
            faults += (faults.empty() ? "" : "; ") + part.name + " (" + part.fault + ")";
        } else if (reference == nullptr) {
            reference = &part;
        }
    }
    // When every part is faulty there is nothing to judge the run by, so each part's fault is
    // listed instead.
    if (reference == nullptr) {
        error = "no complete part of the " + std::to_string(count) + " in " + directory + ": " +
                faults;
        return false;
    }
    std::map<int, FoundShare> found;
    std::map<int, const VolumePart*> by_index;
    k = 0;
    // The second pass turns a difference from the reference into a fault. `found` gives
    // MissingShares each share's fault and layers; `by_index` maps the shares it keeps back to
    // their parts.
    for (const auto& [index, name] : names) {
        VolumePart& part = parts[k++];
        if (part.fault.empty()) {
            part.fault = Difference(part, *reference);
        }
        found[index] = {part.fault, part.info.layers};
        by_index[index] = &part;
    }
    const Hdf5VolumeInfo& run = reference->info;
    std::vector<int> holding;
    // The range comes from the reference part, so a part from another range has already been
    // marked "from another run" above. `holding` receives the indices of the shares to use.
    const std::string missing =
        MissingShares(run.range_first, run.range_last, run.range_step, count, found,
                      [&](int index) { return VolumePartName(index, count); }, holding);
    if (!missing.empty()) {
        error = "cannot merge the " + std::to_string(count) + " parts in " + directory + ": " +
                missing;
        return false;
    }
    // `usable` follows the order of `holding`; the pointers refer into `parts`, which the caller
    // must keep alive while writing.
    for (const int index : holding) {
        usable.push_back(by_index.at(index));
    }
    return true;
}

// One share's table: the first line naming its share, the heading, then a
// line per layer, kept as written.
struct ShareTable {
    // The share's index, count and range, parsed from the table's first line.
    TableShare share;
    // Layer lines exactly as read, so the joined table copies each centre's digits without
    // reformatting them.
    std::vector<std::string> lines;
    FoundShare found;
};

// The expected format is the one WriteCentres in recon_output.cpp produces for a split: a share
// line, then "layer,centre", then "layer,centre" values. The first problem found sets the fault
// and stops reading.
void ReadTable(const std::string& path, int index, int count, ShareTable& table)
{
    if (!RegularFile(path)) {
        table.found.fault = "not a regular file";  // a pipe would wait for a writer
        return;
    }
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line) || !ParseShareLine(line, table.share)) {
        table.found.fault = "not the table of a share of sinorecon --split (no first line "
                            "# share I of N of layers A:B)";
        return;
    }
    // A file renamed to another share's name is caught here: the index and count in the name must
    // match its first line.
    if (table.share.index != index || table.share.count != count) {
        table.found.fault = Printf("its first line says share %d of %d", table.share.index,
                                   table.share.count);
        return;
    }
    if (!std::getline(in, line) || line != "layer,centre") {
        table.found.fault = "its second line is not layer,centre";
        return;
    }
    // Any line that does not read as a non-negative layer and a number, including an empty line,
    // makes the whole table faulty.
    while (std::getline(in, line)) {
        int layer = -1;
        double centre = 0;
        if (std::sscanf(line.c_str(), "%d,%lf", &layer, &centre) != 2 || layer < 0) {
            table.found.fault = "\"" + line + "\" is not a layer's line";
            return;
        }
        table.lines.push_back(line);
        table.found.layers.push_back(layer);
    }
}

// The share tables joined, ascending by layer; false with `error` naming
// the missing layers and the tables at fault.
bool JoinTables(int count, const std::map<int, std::string>& names, std::string& text,
                std::string& error)
{
    // A std::map keeps each node in place, so `reference` stays valid while more tables are added.
    std::map<int, ShareTable> tables;
    const ShareTable* reference = nullptr;
    std::string faults;
    for (const auto& [index, name] : names) {
        ShareTable& table = tables[index];
        ReadTable(name, index, count, table);
        if (!table.found.fault.empty()) {
            // Each fault begins with "; ", so the message below reads "... in rec; name (fault)".
            faults += "; " + name + " (" + table.found.fault + ")";
        } else if (reference == nullptr) {
            reference = &table;
        }
    }
    if (reference == nullptr) {
        error = "no readable centre table of the " + std::to_string(count) + " shares in rec" +
                faults;
        return false;
    }
    const TableShare& run = reference->share;
    std::map<int, FoundShare> found;
    for (auto& [index, table] : tables) {
        const TableShare& own = table.share;
        // Only sound tables are compared, and only by range; a table whose range differs from the
        // reference's counts as faulty, and MissingShares then decides whether its layers are
        // needed.
        if (table.found.fault.empty() &&
            (own.range_first != run.range_first || own.range_last != run.range_last ||
             own.step != run.step)) {
            table.found.fault = "from another run: layers " +
                                LayersText(own.range_first, own.range_last, own.step) + ", not " +
                                LayersText(run.range_first, run.range_last, run.step);
        }
        found[index] = table.found;
    }
    std::vector<int> holding;
    const std::string missing = MissingShares(
        run.range_first, run.range_last, run.step, count, found,
        [&](int index) {
            // The name a missing share would have, used only in the message.
            return "rec/centres." + std::to_string(index) + "-of-" + std::to_string(count) + ".csv";
        },
        holding);
    if (!missing.empty()) {
        error = "cannot merge the " + std::to_string(count) + " centre tables in rec: " + missing;
        return false;
    }
    // The heading is written once, and the share lines are left out, so the joined table is a
    // plain table with layers in the order of `holding`.
    text = "layer,centre\n";
    for (const int index : holding) {
        for (const std::string& line : tables.at(index).lines) {
            text += line + "\n";
        }
    }
    return true;
}

// Writes the whole text and checks both the write count and fclose, since buffered data may first
// fail to reach the file on close; when errno is 0, EIO stands in.
bool WriteText(const std::string& path, const std::string& text, std::string& error)
{
    FileHandle file(std::fopen(path.c_str(), "w"));
    if (!file) {
        error = FileFailure("cannot create " + path, errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    if (std::fclose(file.release()) != 0 || !written) {
        error = FileFailure("cannot write " + path, errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

}  // namespace

// The order matters: discover, refuse, check the outputs, then lock and claim, read and check
// every share, and only then write. A failure before the writes leaves no output behind.
int RunReconMerge(const ReconMergeOptions& options)
{
    TemporaryFiles temporaries;
    // Registered first, so anything later added to `temporaries` is covered if the process is
    // stopped.
    StopCleanup stop(temporaries);
    const SplitFiles parts = SplitNames(".", ParseVolumePartName);
    const SplitFiles tables = SplitNames("rec", ParseTableName);
    // When the current directory lacks the rec folder, SplitNames returns nothing for it, so only
    // the parts are merged.
    if (parts.empty() && tables.empty()) {
        return Fail(kBatchFailed, "no parts volume.I-of-N.h5 and no centre tables "
                                  "rec/centres.I-of-N.csv here; run the merge in the directory "
                                  "of the tasks of sinorecon --split");
    }
    // Each map has one key per task count found, so more than one key means stale files from a
    // different split.
    if (parts.size() > 1 || tables.size() > 1) {
        return Fail(kBatchFailed, "files of runs split in different numbers of tasks lie here; "
                                  "remove the stale ones");
    }
    std::vector<OutputName> outputs;
    RunInputs inputs;
    if (!parts.empty()) {
        // The volume's temporary is HiddenPartName of its name, and every part is registered as an
        // input so that CheckOutputs can refuse an output that would overwrite one.
        outputs.push_back({options.output, HiddenPartName(options.output), "--output"});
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
    // A clash between an output and an input is a bad option (status 2), unlike the read and write
    // failures below.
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
    // Both outputs join this group, so Commit puts the volume and the table in place together, or
    // neither.
    OutputGroup group(temporaries, options.sync);
    std::string table;
    // The table is joined in memory before any part is read, so a bad table stops the merge before
    // the volume, which is larger, is written.
    if (!tables.empty() &&
        !JoinTables(tables.begin()->first, tables.begin()->second, table, error)) {
        return Fail(kBatchFailed, error);
    }
    std::vector<VolumePart> read;
    std::vector<const VolumePart*> usable;
    if (!parts.empty() && !GatherParts(".", parts.begin()->first, parts.begin()->second, read,
                                       usable, error)) {
        return Fail(kBatchFailed, error);
    }
    if (!parts.empty()) {
        const std::string temporary = group.Add(options.output);
        if (!WriteMergedVolume(".", options.output, temporary, usable, error)) {
            return Fail(kBatchFailed, error);
        }
    }
    if (!tables.empty()) {
        const std::string temporary = group.Add(kTable, std::string(kTable) + ".part");
        if (!WriteText(temporary, table, error)) {
            return Fail(kBatchFailed, error);
        }
    }
    // Until this point only temporaries exist; a failure before it leaves the earlier outputs
    // untouched.
    if (!group.Commit(error)) {
        return Fail(kBatchFailed, error);
    }
    return kBatchDone;
}
