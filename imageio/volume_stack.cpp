// A volume as sinorecon's TIFF stack: rec/recon_%04d.tif, one float32
// N x N slice per layer, and rec/centres.csv naming the layers of the run.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "safety/memory_shortage.h"
#include "safety/regular_file.h"
#include "safety/run_inputs.h"
#include "imageio/tiff_writer.h"
#include "imageio/volume_picture.h"
#include "imageio/volume_sources.h"

namespace {

namespace fs = std::filesystem;

// Layer -> file of every slice in `directory`.
std::map<int, std::string> SliceFiles(const std::string& directory)
{
    // At most 9 digits: a layer number fits an int.
    const std::regex name(R"(recon_(\d{4,9})\.tif)");
    // A map keeps the layers sorted, so the slices come out in layer order. recon_0012.tif and
    // recon_00012.tif both map to 12, and whichever comes later in the listing wins.
    std::map<int, std::string> slices;
    // An unreadable directory yields no entries rather than an error; OpenVolumeStack then reports
    // that it holds no slice.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored)) {
        const std::string file = entry.path().filename().string();
        std::smatch m;
        if (std::regex_match(file, m, name)) {
            slices[std::stoi(m[1].str())] = (fs::path(directory) / file).string();
        }
    }
    return slices;
}

// The layers of the table `path` ("layer,centre" then a line per layer).
bool TableLayers(const std::string& path, std::set<int>& layers, std::string& error)
{
    if (!RegularFile(path)) {
        error = NotRegularFile(path);
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    // A row is a layer of 1 to 9 digits, then a comma and a centre with no further comma; the
    // centre itself is not checked.
    const std::regex row(R"((\d{1,9}),[^,]*)");
    while (std::getline(in, line)) {
        ++number;
        std::smatch m;
        if (number == 1 && line == "layer,centre") {
            continue;
        }
        // insert reports a layer that is already present, so a table listing layer 12 twice fails
        // at the second line.
        if (number == 1 || !std::regex_match(line, m, row) ||
            !layers.insert(std::stoi(m[1].str())).second) {
            error = path + ", line " + std::to_string(number) +
                    ": not a table of sinorecon (a header layer,centre, then one line per layer)";
            return false;
        }
    }
    return true;
}

// The slices of the volume: those the table lists, when there is one.
bool ChooseSlices(const std::string& directory, VolumeSource& source, RunInputs* inputs,
                  std::string& error)
{
    const std::map<int, std::string> found = SliceFiles(directory);
    const std::string table = (fs::path(directory) / "centres.csv").string();
    std::error_code ec;
    // Without a table every slice found is used; an error from exists counts as no table.
    if (!fs::exists(table, ec)) {
        for (const auto& [layer, file] : found) {
            source.layers.push_back(layer);
            source.slices.push_back(file);
        }
        return true;
    }
    std::set<int> listed;
    if (!TableLayers(table, listed, error)) {
        return false;
    }
    // The table is recorded only after it has been read whole without fault.
    if (inputs != nullptr) {
        inputs->Add(table, "the table " + table);
    }
    // listed is a set, so the slices follow ascending layer order whatever order the table gives;
    // files the table does not list are left out.
    for (int layer : listed) {
        const auto at = found.find(layer);
        if (at == found.end()) {
            char name[32];
            // The missing file is named in sinorecon's form: layer 7 gives recon_0007.tif.
            std::snprintf(name, sizeof name, "recon_%04d.tif", layer);
            error = (fs::path(directory) / name).string() + " is missing: " + table +
                    " lists layer " + std::to_string(layer) +
                    "; run sinorecon again to make the whole volume";
            return false;
        }
        source.layers.push_back(layer);
        source.slices.push_back(at->second);
    }
    return true;
}

// Every slice's header: square, of one size, within the bounds.
bool CheckSlices(VolumeSource& source, std::string& error)
{
    for (size_t z = 0; z < source.slices.size(); ++z) {
        const std::string& file = source.slices[z];
        int width = 0;
        int height = 0;
        std::string description;
        if (!RegularFile(file)) {
            error = NotRegularFile(file);
            return false;
        }
        if (!ReadFloatTiffHeader(file, width, height, description, error)) {
            return false;
        }
        // Every header is read, one per slice, so opening a deep stack reads each file's header
        // once.
        if (width != height || width > kMaxVolumeSize) {
            error = file + " is " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, not a slice of sinorecon (square, at most " +
                    std::to_string(kMaxVolumeSize) + " pixels a side)";
            return false;
        }
        // The first slice sets the size, and every later slice must match it.
        if (z > 0 && width != source.size) {
            error = file + " is " + std::to_string(width) + " pixels a side, " +
                    source.slices.front() + " " + std::to_string(source.size) +
                    ": the slices of one volume are of one size";
            return false;
        }
        source.size = width;
    }
    return true;
}

}  // namespace

bool OpenVolumeStack(const std::string& directory, VolumeSource& source, RunInputs* inputs,
                     std::string& error)
{
    // Resetting first makes layers and slices start empty when a VolumeSource is reused.
    source = VolumeSource{};
    source.path = directory;
    if (!ChooseSlices(directory, source, inputs, error)) {
        return false;
    }
    if (source.slices.empty()) {
        error = directory + " holds no slice recon_NNNN.tif of sinorecon, nor a directory rec/ "
                            "of them";
        return false;
    }
    // The depth is checked before any header is read.
    if (source.Depth() > kMaxVolumeSlices) {
        error = directory + " holds " + std::to_string(source.Depth()) + " slices; at most " +
                std::to_string(kMaxVolumeSlices) + " are read";
        return false;
    }
    if (!CheckSlices(source, error)) {
        return false;
    }
    // The slices are recorded only after every header has passed.
    if (inputs != nullptr) {
        for (const std::string& file : source.slices) {
            inputs->Add(file, "the slice " + file);
        }
    }
    return true;
}

bool ReadStackPlanes(const VolumeSource& source, VolumePlanes& planes, std::string& error)
{
    const size_t n = static_cast<size_t>(source.size);
    const VolumePoint& at = planes.at;
    // The planes across gather a band of `f` slices, then keep it shrunk.
    const size_t f = static_cast<size_t>(planes.shrink);
    // The width of a shrunk row, and the stride between rows of the planes across.
    const size_t side = (n + f - 1) / f;
    std::vector<float> band_y;
    std::vector<float> band_x;
    SizeFor(band_y, f * n, "a band of slices across the volume");
    SizeFor(band_x, f * n, "a band of slices across the volume");
    std::vector<float> slice;
    for (size_t z = 0; z < source.slices.size(); ++z) {
        const std::string& file = source.slices[z];
        int width = 0;
        int height = 0;
        if (!RegularFile(file)) {
            error = NotRegularFile(file);
            return false;
        }
        if (!ReadFloatTiff(file, width, height, slice, error)) {
            return false;
        }
        if (width != source.size || height != source.size) {
            error = file + " changed while the volume was read: it is now " +
                    std::to_string(width) + " x " + std::to_string(height) + " pixels";
            return false;
        }
        const size_t row = z % f;
        // Row y is contiguous and is copied whole; column x is gathered below with a stride of n.
        std::memcpy(&band_y[row * n], &slice[static_cast<size_t>(at.y) * n], n * sizeof(float));
        for (size_t y = 0; y < n; ++y) {
            band_x[row * n + y] = slice[y * n + static_cast<size_t>(at.x)];
        }
        // A band is shrunk when it is full, or at the last slice, which may leave it short. With
        // depth 10 and f 3, slice 9 alone forms the last band, with rows 1, into shrunk row 3.
        if (row + 1 == f || z + 1 == source.slices.size()) {
            const int rows = static_cast<int>(row + 1);
            ShrinkBand(band_y.data(), source.size, rows, planes.shrink,
                       &planes.across_y[z / f * side]);
            ShrinkBand(band_x.data(), source.size, rows, planes.shrink,
                       &planes.across_x[z / f * side]);
        }
        // swap hands the full slice to axial without a copy. slice then holds axial's former
        // buffer, which the next ReadFloatTiff is given.
        if (static_cast<int>(z) == at.z) {
            planes.axial.swap(slice);
        }
    }
    return true;
}
