#include "engine/batch_files.h"

#include <sys/stat.h>


namespace {

// The outputs of the run that are not a layer's.
std::vector<OutputName> RunLevelOutputs(const BatchOptions& options, const RunOutput& output)
{
    std::vector<OutputName> names;
    if (!options.log_name.empty()) {
        names.push_back({options.log_name, "", "--log", WrittenInPlace(options.log_name)});
    }
    for (const OutputName& name : output.RunNames()) {
        names.push_back(name);
    }
    return names;
}

}  // namespace

bool WrittenInPlace(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

RunInputs ScanInputs(const BatchScan& scan)
{
    RunInputs inputs;
    inputs.Add("output.log", "the scan's log output.log");
    for (const LoadItem& item : scan.list.items) {
        char name[kNameRoom];
        ImageName(*scan.run, item.number, name);
        if (item.number == 0) {
            inputs.Add(name, std::string("the dark image ") + name);
        } else if (item.walk) {
            inputs.Add(name, std::string("image ") + name + " of the scan");
        } else {
            inputs.Add(name, std::string("image ") + name + " of the scan, for the centre estimate");
        }
    }
    return inputs;
}

RunInputs BatchInputs(const BatchOptions& options, const BatchScan& scan)
{
    RunInputs inputs = ScanInputs(scan);
    for (const auto& [path, role] : options.other_inputs) {
        inputs.Add(path, role);
    }
    return inputs;
}

std::vector<OutputName> BatchOutputs(const BatchOptions& options, const BatchScan& scan,
                                     const RunOutput& output)
{
    std::vector<OutputName> names = RunLevelOutputs(options, output);
    for (int layer = scan.first; layer <= scan.last; layer += scan.step) {
        for (const OutputName& name : output.LayerNames(layer)) {
            names.push_back(name);
        }
    }
    return names;
}

BatchOptions UnderOutputDir(const BatchOptions& options)
{
    BatchOptions placed = options;
    placed.log_name = UnderDirectory(options.output_dir, options.log_name);
    for (auto& [name, option] : placed.other_outputs) {
        name = UnderDirectory(options.output_dir, name);
    }
    return placed;
}

std::vector<DirectoryUse> OutputDirectories(const BatchOptions& options)
{
    std::vector<DirectoryUse> uses = {
        {options.output_dir, kOutputDirOption, !options.output_dir.empty(), true}};
    std::vector<std::pair<std::string, std::string>> files = {{options.log_name, "--log"}};
    files.insert(files.end(), options.other_outputs.begin(), options.other_outputs.end());
    for (const auto& [file, option] : files) {
        if (file.empty()) {
            continue;  // no log (a first pass): nothing written for it
        }
        if (WrittenInPlace(file)) {
            continue;  // a device or a pipe: written where it is
        }
        uses.push_back({DirectoryOf(file), option, true});
    }
    return uses;
}

bool ClaimBatchOutputs(const BatchOptions& options, const BatchScan& scan, const RunOutput& output,
                       RunLock& lock, std::string& error)
{
    // Layers are claimed only by a run that writes files of its own for
    // them: a pass that writes nothing per layer (the centre samples of
    // sinorecon's --centre fit, which read layers of every share) must not
    // keep the other tasks of a split from their shares.
    RunClaim layers;
    if (!output.LayerNames(scan.first).empty()) {
        layers.first_layer = scan.first;
        layers.last_layer = scan.last;
    }
    std::vector<std::string> files;
    for (const OutputName& name : RunLevelOutputs(options, output)) {
        files.push_back(name.final_name);
    }
    return ClaimOutputs(lock, Program(options), files, layers, error, options.output_dir);
}
