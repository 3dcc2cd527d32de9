#include "engine/layer_resume.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/batch_text.h"
#include "imageio/hdf5_merge.h"
#include "imageio/hdf5_sinograms.h"
#include "safety/output_directory.h"
#include "imageio/sinogram_reader.h"
#include "imageio/tiff_writer.h"

namespace {

// The summary's first three lines are this run's width, shots and layer,
// and it has its six lines.
bool SummaryIsThisRuns(const std::string& path, int width, int shots, int layer)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string head = Printf("%d\n%d\n%04d\n", width, shots, layer);
    const std::string all = text.str();
    size_t lines = 0;
    for (char c : all) {
        lines += c == '\n' ? 1 : 0;
    }
    return file.is_open() && all.compare(0, head.size(), head) == 0 && lines == 6;
}

bool RegularFileOfSize(const std::string& path, long long size)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == size;
}

std::string Cleaning(const BatchOptions& options, int width)
{
    return options.stages.rings.enabled ? DescribeRings(options.stages.rings, width) : "";
}

std::string SinogramPath(const BatchOptions& options, const RunFiles& files, int layer)
{
    const char* pattern = options.format == OutputFormat::kTiff ? "s%04d.tif" : "s%04d.sin";
    return UnderDirectory(files.directory, Printf(pattern, layer));
}

bool LayerComplete(const BatchOptions& options, const BatchScan& scan, const RunFiles& files,
                   int layer)
{
    const int width = scan.dark_width;
    const int shots = scan.run->catalog.nshot;
    if (!SummaryIsThisRuns(SummaryName(files.directory, layer).final_name, width, shots, layer)) {
        return false;
    }
    const std::string sinogram = SinogramPath(options, files, layer);
    switch (options.format) {
    case OutputFormat::kRaw:
        return RegularFileOfSize(sinogram, 8LL * width * shots);
    case OutputFormat::kTiff: {
        int w = 0;
        int h = 0;
        std::string description;
        std::string error;
        return ReadFloatTiffHeader(sinogram, w, h, description, error) && w == width &&
               h == shots && description == Cleaning(options, width);
    }
    case OutputFormat::kHdf5:
        break;
    }
    return true;  // hdf5: the summary's part of the check; the file is checked whole
}

// The part is this run's, complete, with every layer's summary.
bool PartComplete(const BatchOptions& options, const BatchScan& scan, const RunFiles& files)
{
    Hdf5RunInfo earlier;
    std::string fault;
    if (!ReadHdf5RunInfo(options.output_name, earlier, fault)) {
        return false;
    }
    const Hdf5RunInfo mine = BatchHdf5Info(options, scan);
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
    for (int i = 0; i < scan.layer_count(); ++i) {
        if (!LayerComplete(options, scan, files, scan.LayerAt(i))) {
            return false;
        }
    }
    return true;
}

}  // namespace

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

ResumeState FindCompleteLayers(const BatchOptions& options, const BatchScan& scan,
                               const RunFiles& files, RunOutput& output)
{
    ResumeState state;
    state.kept.assign(static_cast<size_t>(scan.layer_count()), 0);
    const std::optional<bool> whole = output.EarlierRunComplete();
    if (whole || options.format == OutputFormat::kHdf5) {
        state.whole_file = whole ? *whole : PartComplete(options, scan, files);
        state.kept.assign(state.kept.size(), state.whole_file ? 1 : 0);
        return state;
    }
    for (int i = 0; i < scan.layer_count(); ++i) {
        const int layer = scan.LayerAt(i);
        const std::optional<bool> own = output.EarlierLayerComplete(layer);
        state.kept[static_cast<size_t>(i)] =
            own ? *own : LayerComplete(options, scan, files, layer);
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
        if (std::sscanf(line.c_str(), "s%d: %n", &layer, &used) == 1 && used > 0 && layer >= 0 &&
            line.compare(0, static_cast<size_t>(used), Printf("s%04d: ", layer)) == 0) {
            state.texts[layer] += line.substr(static_cast<size_t>(used)) + "\n";
        }
    }
}

bool ReadKeptLayer(const BatchOptions& options, const RunFiles& files, int layer,
                   std::vector<double>& rows, double& part_centre, std::string& error)
{
    SinogramReadOptions read;
    std::string path = SinogramPath(options, files, layer);
    if (options.format == OutputFormat::kHdf5) {
        path = options.output_name;
        read.layer = layer;
    }
    SinogramGeometry geometry;
    if (!ReadSinogram(path, read, rows, geometry, error)) {
        return false;
    }
    part_centre = geometry.centre;
    return true;
}
