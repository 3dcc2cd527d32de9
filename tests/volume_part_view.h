// What a reader sees of a sinorecon HDF5 volume (or a part of one), but
// its command line: two runs that should have made the same volume compare
// equal on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/hdf5_probe.h"

struct VolumeView {
    std::optional<std::vector<float>> data;
    std::optional<std::vector<int>> layer;
    std::optional<std::vector<double>> centre;
    std::vector<std::optional<int>> ints;
    std::vector<std::optional<std::string>> strings;
    bool operator==(const VolumeView&) const = default;
};

inline VolumeView VolumePartOf(const std::string& file)
{
    const std::string g = "/process/sinorecon";
    VolumeView v{h5probe::ReadFloats(file, "/exchange/data"), h5probe::ReadInts(file, g + "/layer"),
                 h5probe::ReadDoubles(file, g + "/centre"), {}, {}};
    for (const char* name : {"size", "split_index", "split_count", "complete"}) {
        v.ints.push_back(h5probe::IntAttribute(file, g, name));
    }
    for (const char* name : {"version", "method", "filter", "centre_mode", "rings"}) {
        v.strings.push_back(h5probe::StringAttribute(file, g, name));
    }
    return v;
}
