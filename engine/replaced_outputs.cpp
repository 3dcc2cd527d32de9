/*
 * Builds the one-line notice given before a run overwrites outputs made with other settings.
 * ReplacedText picks the check by output format. For HDF5 it compares the run info stored in the
 * existing file with BatchHdf5Info of this run; for TIFF it compares each layer file's header
 * description with this run's ring description; raw output is not compared. Each check gives empty
 * text when it finds no difference.
 */
#include "engine/replaced_outputs.h"

#include <vector>

#include "engine/batch_text.h"
#include "imageio/hdf5_merge.h"
#include "imageio/hdf5_sinograms.h"
#include "safety/output_directory.h"
#include "imageio/tiff_writer.h"

namespace {

std::string CleaningText(const std::string& described)
{
    // An empty description stands for a run without stripe removal.
    return described.empty() ? "stripe removal: none" : described;
}

// The HDF5 file's differences from this run's, "" when none or no complete file.
std::string Hdf5Change(const BatchOptions& options, const BatchScan& scan)
{
    Hdf5RunInfo earlier;
    std::string fault;
    // Without a complete file whose run info can be read there is nothing to compare, so nothing
    // is reported.
    if (!ReadHdf5RunInfo(options.output_name, earlier, fault)) {
        return {};
    }
    const Hdf5RunInfo mine = BatchHdf5Info(options, scan);
    std::vector<std::string> changes;
    // The ranges are compared by their end layers only.
    if (earlier.first_layer != mine.first_layer || earlier.last_layer != mine.last_layer) {
        changes.push_back("layers " + RangeText(earlier.first_layer, earlier.last_layer) + " -> " +
                          RangeText(mine.first_layer, mine.last_layer));
    }
    if (earlier.edition != mine.edition) {
        changes.push_back("edition " + earlier.edition + " -> " + mine.edition);
    }
    if (earlier.stripe_removal != mine.stripe_removal) {
        changes.push_back(CleaningText(earlier.stripe_removal) + " -> " +
                          CleaningText(mine.stripe_removal));
    }
    std::string text;
    for (const std::string& change : changes) {
        text += (text.empty() ? "" : ", ") + change;
    }
    // The file's name is prefixed only when at least one change was found.
    return text.empty() ? text : options.output_name + ": " + text;
}

// The TIFFs of the range that say another cleaning than this run's.
std::string TiffChange(const BatchOptions& options, const BatchScan& scan,
                       const RunFiles& files)
{
    // Empty when rings are off, so a TIFF with an empty description matches such a run.
    const std::string mine =
        options.stages.rings.enabled ? DescribeRings(options.stages.rings, scan.dark_width) : "";
    std::vector<int> layers;
    std::string theirs;
    for (int i = 0; i < scan.layer_count(); ++i) {
        const int layer = scan.LayerAt(i);
        int width = 0;
        int height = 0;
        std::string description;
        std::string error;
        // Layers whose TIFF header cannot be read, including missing files, are skipped.
        if (ReadFloatTiffHeader(UnderDirectory(files.directory, Printf("s%04d.tif", layer)),
                                width, height, description, error) &&
            description != mine) {
            layers.push_back(layer);
            // Only the last differing layer's description is kept, so when layers differ among
            // themselves only one earlier cleaning is named.
            theirs = description;
        }
    }
    if (layers.empty()) {
        return {};
    }
    // "s%04d.tif" appears literally in the message as the name pattern; it is not formatted.
    return "s%04d.tif of layers " + RangeList(layers) + ": " + CleaningText(theirs) + " -> " +
           CleaningText(mine);
}

}  // namespace

std::string ReplacedText(const BatchOptions& options, const BatchScan& scan,
                         const RunFiles& files)
{
    switch (options.format) {
    case OutputFormat::kHdf5: {
        const std::string change = Hdf5Change(options, scan);
        return change.empty() ? change : "replacing " + change;
    }
    case OutputFormat::kTiff: {
        const std::string change = TiffChange(options, scan, files);
        return change.empty() ? change : "replacing " + change;
    }
    // Raw outputs are never compared, so they give no notice.
    case OutputFormat::kRaw:
        break;
    }
    return {};
}
