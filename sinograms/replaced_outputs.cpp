/*
 * Builds the one-line notice of how an earlier run's outputs differ from this run's. For the HDF5
 * file it compares the recorded layer range, edition and stripe removal; for TIFFs it compares
 * each file's description with this run's provenance. Both give empty text when nothing is there
 * or nothing differs.
 */
#include "sinograms/replaced_outputs.h"

#include "engine/batch_text.h"
#include "imageio/hdf5_merge.h"
#include "imageio/hdf5_sinograms.h"
#include "imageio/tiff_writer.h"
#include "safety/output_directory.h"

namespace {

std::string CleaningText(const std::string& described)
{
    // An empty description means that no stripe removal was applied, so it is named instead of
    // being printed blank.
    return described.empty() ? "stripe removal: none" : described;
}

}  // namespace

std::string Hdf5ReplacedText(const std::string& path, const Hdf5RunInfo& mine)
{
    Hdf5RunInfo earlier;
    std::string fault;
    // A file whose run information cannot be read produces no notice.
    if (!ReadHdf5RunInfo(path, earlier, fault)) {
        return {};
    }
    std::vector<std::string> changes;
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
    return text.empty() ? text : "replacing " + path + ": " + text;
}

std::string TiffReplacedText(const std::string& directory, const std::vector<int>& layers,
                             const std::string& provenance)
{
    std::vector<int> changed;
    std::string theirs;
    // Missing or unreadable TIFFs are skipped; theirs ends as the last differing layer's
    // description, and that one text stands for every changed layer.
    for (const int layer : layers) {
        int width = 0;
        int height = 0;
        std::string description;
        std::string error;
        if (ReadFloatTiffHeader(UnderDirectory(directory, Printf("s%04d.tif", layer)), width,
                                height, description, error) &&
            description != provenance) {
            changed.push_back(layer);
            theirs = description;
        }
    }
    if (changed.empty()) {
        return {};
    }
    return "replacing s%04d.tif of layers " + RangeList(changed) + ": " + CleaningText(theirs) +
           " -> " + CleaningText(provenance);
}
