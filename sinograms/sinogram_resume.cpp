/*
 * Decides whether an earlier run's files can be kept by --resume. Every format requires the
 * layer's six-line summary to start with this run's width, shots and layer. Raw then requires the
 * sinogram file's exact size, TIFF its shape and description, and HDF5 every recorded field of its
 * run. ReadKeptSinogram reads a kept sinogram back with the centre the reader reports.
 */
#include "sinograms/sinogram_resume.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "engine/batch_text.h"
#include "engine/layer_output.h"
#include "imageio/hdf5_merge.h"
#include "imageio/hdf5_sinograms.h"
#include "imageio/tiff_writer.h"
#include "safety/output_directory.h"

namespace {

bool RegularFileOfSize(const std::string& path, long long size)
{
    struct stat info {};
    // stat follows links; a directory or a file of any other size fails.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == size;
}

}  // namespace

bool SummaryIsThisRuns(const std::string& directory, int layer, int width, int shots)
{
    std::ifstream file(SummaryName(directory, layer).final_name);
    std::stringstream text;
    text << file.rdbuf();
    // For width 2048, shots 1800 and layer 7, the head is "2048\n1800\n0007\n".
    const std::string head = Printf("%d\n%d\n%04d\n", width, shots, layer);
    const std::string all = text.str();
    size_t lines = 0;
    for (char c : all) {
        lines += c == '\n' ? 1 : 0;
    }
    // A missing file reads as empty and fails the prefix test; exactly six newlines are required,
    // so a summary that is cut short or carries extra lines is not accepted.
    return file.is_open() && all.compare(0, head.size(), head) == 0 && lines == 6;
}

bool RawLayerComplete(const std::string& directory, int layer, int width, int shots)
{
    // Eight bytes per double: 2048 x 1800 values need 29,491,200 bytes.
    return SummaryIsThisRuns(directory, layer, width, shots) &&
           RegularFileOfSize(UnderDirectory(directory, Printf("s%04d.sin", layer)),
                             8LL * width * shots);
}

bool TiffLayerComplete(const std::string& directory, int layer, int width, int shots,
                       const std::string& provenance)
{
    if (!SummaryIsThisRuns(directory, layer, width, shots)) {
        return false;
    }
    int w = 0;
    int h = 0;
    std::string description;
    std::string error;
    // The description must equal the provenance exactly, so a file from a run with other stages is
    // not kept.
    return ReadFloatTiffHeader(UnderDirectory(directory, Printf("s%04d.tif", layer)), w, h,
                               description, error) &&
           w == width && h == shots && description == provenance;
}

bool Hdf5PartComplete(const std::string& path, const Hdf5RunInfo& mine,
                      const std::string& directory, const std::vector<int>& layers)
{
    Hdf5RunInfo earlier;
    std::string fault;
    if (!ReadHdf5RunInfo(path, earlier, fault)) {
        return false;
    }
    // The split index, count and range must match too, so the file of another split task is not
    // kept.
    const bool same = earlier.width == mine.width && earlier.shots == mine.shots &&
                      earlier.first_layer == mine.first_layer &&
                      earlier.last_layer == mine.last_layer && earlier.edition == mine.edition &&
                      earlier.split_index == mine.split_index &&
                      earlier.split_count == mine.split_count &&
                      earlier.range_first == mine.range_first &&
                      earlier.range_last == mine.range_last &&
                      earlier.stripe_removal == mine.stripe_removal;
    if (!same) {
        return false;
    }
    // The summaries wait with the file and go into place with it.
    for (const int layer : layers) {
        if (!SummaryIsThisRuns(directory, layer, mine.width, mine.shots)) {
            return false;
        }
    }
    return true;
}

bool ReadKeptSinogram(const std::string& path, const SinogramReadOptions& read,
                      std::vector<double>& rows, double& part_centre, std::string& error)
{
    SinogramGeometry geometry;
    if (!ReadSinogram(path, read, rows, geometry, error)) {
        return false;
    }
    // The reader's geometry gives the part centre that the table puts beside its estimate.
    part_centre = geometry.centre;
    return true;
}
