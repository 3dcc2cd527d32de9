#include "hdf5_volume_merge.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <vector>

#include "hdf5_merge.h"
#include "regular_file.h"

namespace {

namespace fs = std::filesystem;

// What the merge takes of a part.
struct VolumePart {
    std::string name;
    int size = 0;
    std::vector<int> layers;
    std::vector<double> centres;
};

// Part `index` of `count` in `directory`; "" or why it cannot be merged.
std::string ReadPart(const std::string& directory, int index, int count, VolumePart& part)
{
    part.name = VolumePartName(index, count);
    const std::string path = (fs::path(directory) / part.name).string();
    if (!fs::exists(path)) {
        return part.name + " (no such file)";
    }
    if (!RegularFile(path)) {
        return part.name + " (not a regular file)";
    }
    Hdf5Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) {
        return part.name + " (not an HDF5 file that can be read)";
    }
    const bool has_group = H5Lexists(file.get(), "/process", H5P_DEFAULT) > 0 &&
                           H5Lexists(file.get(), "/process/sinorecon", H5P_DEFAULT) > 0;
    Hdf5Handle group(has_group ? H5Gopen2(file.get(), "/process/sinorecon", H5P_DEFAULT) : -1,
                     H5Gclose);
    int complete = 0;
    int split_index = -1;
    int split_count = -1;
    if (!group.valid() || !ReadIntAttribute(group.get(), "complete", complete) || complete != 1) {
        return part.name + " (incomplete: its task did not finish)";
    }
    if (!ReadIntAttribute(group.get(), "split_index", split_index) ||
        !ReadIntAttribute(group.get(), "split_count", split_count) || split_index != index ||
        split_count != count || !ReadIntAttribute(group.get(), "size", part.size) ||
        !ReadList(group.get(), "layer", H5T_NATIVE_INT, part.layers) ||
        !ReadList(group.get(), "centre", H5T_NATIVE_DOUBLE, part.centres) ||
        part.layers.size() != part.centres.size() || part.layers.empty()) {
        return part.name + " (not share " + std::to_string(index) + " of " +
               std::to_string(count) + " of a sinorecon run)";
    }
    return "";
}

// The parts' count, from the names in `directory`; 0 when there is none.
int PartCount(const std::string& directory)
{
    const std::regex name(R"(volume\.(\d+)-of-(\d+)\.h5)");
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(directory, ignored)) {
        std::smatch m;
        const std::string file = entry.path().filename().string();
        if (std::regex_match(file, m, name) && m[2].str().size() < 6) {
            count = std::max(count, std::stoi(m[2].str()));
        }
    }
    return count;
}

bool WriteMerged(const std::string& directory, const std::string& temporary,
                 const std::vector<VolumePart>& parts, std::string& error)
{
    const hsize_t n = static_cast<hsize_t>(parts.front().size);
    std::vector<int> layers;
    std::vector<double> centres;
    for (const VolumePart& part : parts) {
        layers.insert(layers.end(), part.layers.begin(), part.layers.end());
        centres.insert(centres.end(), part.centres.begin(), part.centres.end());
    }
    Hdf5Handle file(H5Fcreate(temporary.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    Hdf5Handle exchange(file.valid() ? H5Gcreate2(file.get(), "/exchange", H5P_DEFAULT,
                                                  H5P_DEFAULT, H5P_DEFAULT)
                                     : -1,
                        H5Gclose);
    const hsize_t dims[3] = {layers.size(), n, n};
    Hdf5Handle space(H5Screate_simple(3, dims, nullptr), H5Sclose);
    Hdf5Handle create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    const float fill = std::numeric_limits<float>::quiet_NaN();  // a missing part reads as NaN
    bool ok = exchange.valid() && space.valid() && create.valid() &&
              H5Pset_fill_value(create.get(), H5T_NATIVE_FLOAT, &fill) >= 0;
    hsize_t at = 0;
    for (const VolumePart& part : parts) {
        const hsize_t count[3] = {part.layers.size(), n, n};
        const hsize_t start[3] = {at, 0, 0};
        Hdf5Handle source(H5Screate_simple(3, count, nullptr), H5Sclose);
        ok = ok && source.valid() &&
             H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
             H5Pset_virtual(create.get(), space.get(), part.name.c_str(), "/exchange/data",
                            source.get()) >= 0;
        at += part.layers.size();
    }
    H5Sselect_all(space.get());
    Hdf5Handle data(ok ? H5Dcreate2(exchange.get(), "data", H5T_IEEE_F32LE, space.get(),
                                    H5P_DEFAULT, create.get(), H5P_DEFAULT)
                       : -1,
                    H5Dclose);
    const std::string first = (fs::path(directory) / parts.front().name).string();
    Hdf5Handle from(H5Fopen(first.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    Hdf5Handle from_data(from.valid() ? H5Dopen2(from.get(), "/exchange/data", H5P_DEFAULT) : -1,
                         H5Dclose);
    Hdf5Handle from_group(from.valid() ? H5Gopen2(from.get(), "/process/sinorecon", H5P_DEFAULT)
                                       : -1,
                          H5Gclose);
    Hdf5Handle make_parents(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
    H5Pset_create_intermediate_group(make_parents.get(), 1);
    Hdf5Handle group(data.valid() ? H5Gcreate2(file.get(), "/process/sinorecon", make_parents.get(),
                                               H5P_DEFAULT, H5P_DEFAULT)
                                  : -1,
                     H5Gclose);
    auto vector = [&](const char* name, hid_t file_type, hid_t memory_type, const void* values) {
        const hsize_t length[1] = {layers.size()};
        Hdf5Handle s(H5Screate_simple(1, length, nullptr), H5Sclose);
        Hdf5Handle set(H5Dcreate2(group.get(), name, file_type, s.get(), H5P_DEFAULT, H5P_DEFAULT,
                                  H5P_DEFAULT),
                       H5Dclose);
        return set.valid() && H5Dwrite(set.get(), memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                       values) >= 0;
    };
    const int complete = 1;
    Hdf5Handle scalar(H5Screate(H5S_SCALAR), H5Sclose);
    ok = ok && data.valid() && from_data.valid() && from_group.valid() && group.valid() &&
         CopyAttributes(from_data.get(), data.get(), {}) &&
         vector("layer", H5T_STD_I32LE, H5T_NATIVE_INT, layers.data()) &&
         vector("centre", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, centres.data()) &&
         CopyAttributes(from_group.get(), group.get(), {"split_index", "split_count", "complete"});
    if (ok) {
        Hdf5Handle mark(H5Acreate2(group.get(), "complete", H5T_STD_I32LE, scalar.get(),
                                   H5P_DEFAULT, H5P_DEFAULT),
                        H5Aclose);
        ok = mark.valid() && H5Awrite(mark.get(), H5T_NATIVE_INT, &complete) >= 0;
    }
    group.Reset();
    data.Reset();
    ok = file.Reset() && ok;
    if (!ok) {
        error = Hdf5Failure("cannot write " + temporary);
        std::remove(temporary.c_str());
    }
    return ok;
}

}  // namespace

std::string VolumePartName(int index, int count)
{
    return "volume." + std::to_string(index) + "-of-" + std::to_string(count) + ".h5";
}

bool MergeVolumeParts(const std::string& directory, const std::string& temporary,
                      std::string& error)
{
    auto library = LockHdf5();
    const int count = PartCount(directory);
    if (count == 0) {
        error = "no part volume.I-of-N.h5 in " + directory;
        return false;
    }
    std::vector<VolumePart> parts(static_cast<size_t>(count));
    std::string faults;
    for (int i = 0; i < count; ++i) {
        const std::string fault = ReadPart(directory, i, count, parts[static_cast<size_t>(i)]);
        if (!fault.empty()) {
            faults += (faults.empty() ? "" : ", ") + fault;
        } else if (parts[static_cast<size_t>(i)].size != parts.front().size) {
            faults += (faults.empty() ? "" : ", ") + parts[static_cast<size_t>(i)].name +
                      " (slices of another size)";
        }
    }
    H5Eclear2(H5E_DEFAULT);
    if (!faults.empty()) {
        error = "cannot merge the " + std::to_string(count) + " parts in " + directory + ": " +
                faults;
        return false;
    }
    return WriteMerged(directory, temporary, parts, error);
}
