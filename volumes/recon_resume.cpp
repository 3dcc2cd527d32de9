/*
 * Decides, on resume, whether output from an earlier run can be kept: a TIFF slice by its size and
 * description, an HDF5 volume by its recorded run details and centres. A slice's description
 * carries a "centre: N px" line. DescribedCentre reads that number, and WithoutCentre drops the
 * line so that, when the centre is not yet known, the descriptions are compared on everything
 * else.
 */
#include "volumes/recon_resume.h"

#include "core/real_number.h"
#include "safety/regular_file.h"
#include "imageio/tiff_writer.h"

namespace {

// The leading newline means a centre line at the very start of a description is never found.
const char* const kCentreLine = "\ncentre: ";

// The description without its centre line.
std::string WithoutCentre(const std::string& description)
{
    const size_t at = description.find(kCentreLine);
    if (at == std::string::npos) {
        return description;
    }
    // Searching from at + 1 skips the newline that opens the centre line, so "a\ncentre: 5 px\nb"
    // becomes "a\nb"; with no closing newline, everything from the centre line on is dropped.
    const size_t end = description.find('\n', at + 1);
    return description.substr(0, at) +
           (end == std::string::npos ? std::string() : description.substr(end));
}

bool SameRun(const Hdf5VolumeInfo& a, const Hdf5VolumeInfo& b)
{
    return a.size == b.size && a.layers == b.layers && a.version == b.version &&
           a.method == b.method && a.filter == b.filter && a.centre_mode == b.centre_mode &&
           a.pixels == b.pixels && a.values == b.values && a.rings == b.rings &&
           a.sinograms == b.sinograms && a.pixel_size_um == b.pixel_size_um &&
           a.arc_degrees == b.arc_degrees && a.compress == b.compress && a.bin == b.bin &&
           a.split_index == b.split_index && a.split_count == b.split_count &&
           a.range_first == b.range_first && a.range_last == b.range_last &&
           a.range_step == b.range_step;
}

}  // namespace

bool DescribedCentre(const std::string& description, double& centre)
{
    const size_t at = description.find(kCentreLine);
    if (at == std::string::npos) {
        return false;
    }
    const size_t from = at + std::char_traits<char>::length(kCentreLine);
    // The number must be followed by " px" and a newline, so a centre line that ends the
    // description fails to parse.
    const size_t unit = description.find(" px\n", from);
    return unit != std::string::npos &&
           ParseRealNumber(description.substr(from, unit - from), centre);
}

bool SliceKept(const std::string& path, int size, const std::string& expected, bool centre_known,
               double& centre)
{
    int width = 0;
    int height = 0;
    std::string description;
    std::string error;
    if (!RegularFile(path) || !ReadFloatTiffHeader(path, width, height, description, error) ||
        width != size || height != size || !DescribedCentre(description, centre)) {
        return false;
    }
    // Either way `centre` holds the slice's own centre; when it is not known, the rest of the
    // description must still match.
    return centre_known ? description == expected
                        : WithoutCentre(description) == WithoutCentre(expected);
}

bool VolumeKept(const std::string& path, const Hdf5VolumeInfo& mine,
                const std::vector<double>* centres)
{
    Hdf5VolumeInfo earlier;
    std::vector<double> found;
    std::string error;
    // A null `centres` skips the comparison of the centre lists.
    return RegularFile(path) && ReadVolumeInfo(path, earlier, found, error) &&
           SameRun(earlier, mine) && (centres == nullptr || found == *centres);
}
