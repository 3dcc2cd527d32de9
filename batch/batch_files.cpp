#include "batch_files.h"

#include <filesystem>
#include <map>

#include "output_group.h"

namespace fs = std::filesystem;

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

std::vector<OutputName> RunLevelOutputs(const BatchOptions& options, const RunOutput& output)
{
    // The log is written where it is, as the run goes: no temporary name.
    std::vector<OutputName> names = {{options.log_name, "", "--log"}};
    for (const OutputName& name : output.RunNames()) {
        names.push_back(name);
    }
    return names;
}

std::vector<OutputName> BatchOutputs(const BatchOptions& options, const BatchScan& scan,
                                     const RunOutput& output)
{
    std::vector<OutputName> names = RunLevelOutputs(options, output);
    for (int layer = scan.first; layer <= scan.last; ++layer) {
        for (const OutputName& name : output.LayerNames(layer)) {
            names.push_back(name);
        }
    }
    return names;
}

bool CheckOutputs(const std::vector<OutputName>& outputs, const RunInputs& inputs,
                  std::string& error)
{
    std::map<FileIdentity, size_t> seen;
    for (size_t k = 0; k < outputs.size(); ++k) {
        const OutputName& name = outputs[k];
        const bool checked = name.temporary.empty()
                                 ? inputs.CheckOutput(name.final_name, name.what, error)
                                 : CheckMember(inputs, name.final_name, name.temporary, name.what,
                                               error);
        if (!checked) {
            return false;
        }
        const auto [it, fresh] = seen.emplace(IdentityOf(name.final_name), k);
        if (!fresh) {
            const OutputName& other = outputs[it->second];
            error = name.what + " " + name.final_name + " is also " + other.what + " " +
                    other.final_name + ": two outputs of one run cannot be one file; choose "
                    "another name";
            return false;
        }
    }
    return true;
}

bool LockOutputs(const std::string& program, const std::vector<OutputName>& outputs,
                 const RunClaim& layers, RunLock& lock, std::string& error)
{
    std::map<std::string, RunClaim> claims;
    claims["."] = layers;
    for (const OutputName& name : outputs) {
        const fs::path path(name.final_name);
        std::error_code ec;
        if (fs::exists(path, ec) && !fs::is_regular_file(path, ec)) {
            continue;  // nothing of a device or a pipe to keep apart
        }
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        const std::string key = fs::equivalent(folder, ".", ec) ? "." : folder.string();
        claims[key].files.push_back(path.filename().string());
    }
    for (auto& [folder, claim] : claims) {
        claim.program = program;
        if ((claim.first_layer <= claim.last_layer || !claim.files.empty()) &&
            !lock.Acquire(folder, claim, error)) {
            return false;
        }
    }
    return true;
}
