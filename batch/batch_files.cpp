/*
 * Builds the lists used by the checks that run before anything is written. ScanInputs names every
 * file the scan reads and gives each a role for messages. BatchOutputs joins the run-level outputs
 * to each layer's files, for every layer from scan.first to scan.last.
 */
#include "batch_files.h"

RunInputs ScanInputs(const BatchScan& scan)
{
    RunInputs inputs;
    inputs.Add("output.log", "the scan's log output.log");
    for (const LoadItem& item : scan.list.items) {
        char name[kNameRoom];
        ImageName(*scan.run, item.number, name);
        // Image number 0 is the dark image. Each other image is described by whether it is walked,
        // or read only for the centre estimate.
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
    std::vector<OutputName> names = {{options.log_name, "", "--log", true}};
    for (const OutputName& name : output.RunNames()) {
        names.push_back(name);
    }
    return names;
}

std::vector<OutputName> BatchOutputs(const BatchOptions& options, const BatchScan& scan,
                                     const RunOutput& output)
{
    std::vector<OutputName> names = RunLevelOutputs(options, output);
    // The range is inclusive: a scan of layers 3 to 5 adds the files of three layers.
    for (int layer = scan.first; layer <= scan.last; ++layer) {
        for (const OutputName& name : output.LayerNames(layer)) {
            names.push_back(name);
        }
    }
    return names;
}
