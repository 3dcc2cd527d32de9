// Reads a raw or TIFF sinogram and finds its geometry in the summaries
// beside it; HDF5 files go to their own reader.
#include "imageio/sinogram_reader.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>

#include "imageio/hdf5_sinogram_reader.h"
#include "safety/memory_shortage.h"
#include "safety/run_inputs.h"
#include "imageio/tiff_writer.h"

// Raw .sin values are read with fread straight into doubles, so the host must store them in the
// file's byte order.
static_assert(std::endian::native == std::endian::little,
              "raw sinograms are little-endian and read as they lie");

namespace {

namespace fs = std::filesystem;

// A summary's first lines: width, shots, layer and (optional) centre.
struct Summary {
    int width = 0;
    int shots = 0;
    int layer = 0;
    bool has_centre = false;
    double centre = 0.0;
};

// The layer in a name `s%04d` + `extension`, or nullopt for any other name.
std::optional<int> LayerOfName(const std::string& name, const std::string& extension)
{
    // A name needs at least 's', four digits and the extension: "s0042.sin" gives 42, while
    // "s12.sin" and "t0042.sin" give nullopt.
    if (name.size() < 5 + extension.size() || name[0] != 's' ||
        name.substr(name.size() - extension.size()) != extension) {
        return std::nullopt;
    }
    const std::string digits = name.substr(1, name.size() - 1 - extension.size());
    // At most nine digits keeps the value within int.
    if (digits.size() < 4 || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
}

std::string Trimmed(std::string line)
{
    // Strips trailing carriage returns (CRLF line ends), spaces and tabs, then leading spaces and
    // tabs.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.pop_back();
    }
    const size_t first = line.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first);
}

bool ParseWhole(const std::string& text, long low, long high, int& out)
{
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Rejects empty text, trailing characters such as "12 px", overflow, and values outside [low,
    // high].
    if (text.empty() || *end != '\0' || errno == ERANGE || v < low || v > high) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// Reads a summary; false with a message naming the file and line when it is
// not one. A missing line 4 (a run whose centre estimate ended it) leaves
// has_centre false.
bool ReadSummary(const fs::path& path, Summary& s, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    std::string lines[4];
    int count = 0;
    // `count` ends as the number of lines read, at most 4.
    for (; count < 4 && std::getline(in, lines[count]); ++count) {
        lines[count] = Trimmed(lines[count]);
    }
    const char* what[] = {"a width", "a number of shots", "a layer number"};
    const long high[] = {kMaxSinogramWidth, 1L << 30, 1L << 30};
    int* field[] = {&s.width, &s.shots, &s.layer};
    for (int k = 0; k < 3; ++k) {
        // Width and shots must be at least 1 and the layer at least 0; width is capped at
        // kMaxSinogramWidth and the others at 2^30.
        if (k >= count || !ParseWhole(lines[k], k == 2 ? 0 : 1, high[k], *field[k])) {
            error = path.string() + " line " + std::to_string(k + 1) + ": '" +
                    (k < count ? lines[k] : std::string()) + "' is not " + what[k];
            return false;
        }
    }
    // A blank fourth line is treated like a missing one.
    if (count == 4 && !lines[3].empty()) {
        char* end = nullptr;
        const double c = std::strtod(lines[3].c_str(), &end);
        // Trailing text, "inf" and "nan" are refused.
        if (*end != '\0' || !std::isfinite(c)) {
            error = path.string() + " line 4: '" + lines[3] + "' is not a centre in pixels";
            return false;
        }
        s.has_centre = true;
        s.centre = c;
    }
    return true;
}

// The summary that describes layer `layer` in `dir`: s%04d.tmp, else sino.tmp
// naming the same layer. False only when a summary exists and cannot be read.
bool FindSummary(const fs::path& dir, std::optional<int> layer, std::optional<Summary>& found,
                 fs::path& found_path, std::string& error)
{
    found.reset();
    // A name that gives no layer means no summary is looked for.
    if (!layer) {
        return true;
    }
    char own[32];
    std::snprintf(own, sizeof own, "s%04d.tmp", *layer);
    std::error_code ec;
    // The layer's own s%04d.tmp is tried before the shared sino.tmp.
    const fs::path candidates[] = {dir / own, dir / "sino.tmp"};
    for (const fs::path& p : candidates) {
        if (!fs::exists(p, ec)) {
            continue;
        }
        Summary s;
        if (!ReadSummary(p, s, error)) {
            return false;
        }
        if (s.layer == *layer) {
            found = s;
            found_path = p;
            return true;
        }
        // An own summary naming another layer is an error, while a sino.tmp naming another layer
        // belongs to a different run's layer and is skipped. Because sino.tmp is tried last, the
        // loop then ends without a summary.
        if (p.filename() != "sino.tmp") {
            error = p.string() + " line 3 names layer " + std::to_string(s.layer) +
                    ", not layer " + std::to_string(*layer);
            return false;
        }
    }
    return true;
}

// The summary beside `path`, for the layer its name `s%04d` + `extension`
// gives; `layer` is nullopt for any other name.
bool SummaryBeside(const fs::path& file, const std::string& extension, std::optional<int>& layer,
                   std::optional<Summary>& summary, fs::path& summary_path, std::string& error)
{
    layer = LayerOfName(file.filename().string(), extension);
    return FindSummary(file.parent_path(), layer, summary, summary_path, error);
}

// Reads exactly `bytes` bytes of the file into `rows`.
bool ReadValues(const std::string& path, uint64_t bytes, std::vector<double>& rows,
                std::string& error)
{
    try {
        // The caller passes a whole number of rows, so bytes / 8 drops nothing.
        rows.assign(bytes / sizeof(double), 0.0);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the " + std::to_string(bytes) + " bytes of " + path;
        return false;
    }
    // The unique_ptr closes the file on every return.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    // A short read, such as from a file that shrank since its size was taken, fails as well.
    if (!file || std::fread(rows.data(), 1, bytes, file.get()) != bytes) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void Record(const SinogramReadOptions& options, const std::string& path, const std::string& role)
{
    // Recording is optional; a null `inputs` skips it.
    if (options.inputs != nullptr) {
        options.inputs->Add(path, role);
    }
}

bool HasExtension(const fs::path& file, std::initializer_list<const char*> extensions)
{
    const std::string ext = file.extension().string();
    for (const char* e : extensions) {
        if (ext == e) {
            return true;
        }
    }
    return false;
}

// A float32 TIFF: its own width and shots, the centre from its summary.
bool ReadTiffSinogram(const std::string& path, const SinogramReadOptions& options,
                      std::vector<double>& rows, SinogramGeometry& geometry, std::string& error)
{
    int width = 0;
    int shots = 0;
    std::vector<float> values;
    if (!ReadFloatTiff(path, width, shots, values, error)) {
        return false;
    }
    if (width > kMaxSinogramWidth) {
        error = path + " is " + std::to_string(width) + " pixels wide, more than " +
                std::to_string(kMaxSinogramWidth);
        return false;
    }
    if (options.width != 0 && options.width != width) {
        error = "--width " + std::to_string(options.width) + " disagrees with " + path +
                ", which is " + std::to_string(width) + " pixels wide";
        return false;
    }
    std::optional<int> layer;
    std::optional<Summary> summary;
    fs::path summary_path;
    // Only a name of the form s%04d.tif gives a layer, and so a summary.
    if (!SummaryBeside(fs::path(path), ".tif", layer, summary, summary_path, error)) {
        return false;
    }
    if (summary) {
        // The summary is recorded as an input as soon as it is found, even if it then disagrees
        // with the TIFF.
        Record(options, summary_path.string(), "the summary " + summary_path.string() + " of " + path);
    }
    if (summary && (summary->width != width || summary->shots != shots)) {
        error = path + " holds " + std::to_string(shots) + " rows of " + std::to_string(width) +
                " values, but " + summary_path.string() + " gives " +
                std::to_string(summary->shots) + " rows of " + std::to_string(summary->width);
        return false;
    }
    SinogramGeometry g;
    g.width = width;
    g.shots = shots;
    // -1 when the name gives no layer.
    g.layer = layer.value_or(-1);
    g.source = path;
    if (summary && summary->has_centre) {
        g.has_centre = true;
        g.centre = summary->centre;
        g.centre_source = "line 4 of " + summary_path.string();
    }
    try {
        // Widens each float to double.
        rows.assign(values.begin(), values.end());
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the values of " + path;
        return false;
    }
    geometry = g;
    return true;
}

}  // namespace

bool ReadSinogram(const std::string& path, const SinogramReadOptions& options,
                  std::vector<double>& rows, SinogramGeometry& geometry, std::string& error)
{
    const fs::path file(path);
    std::error_code ec;
    const auto status = fs::status(file, ec);
    // A failed status and a missing file are both reported as "no such file".
    if (ec || !fs::exists(status)) {
        error = "cannot read " + path + ": no such file";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        error = "cannot read " + path + ": not a regular file";
        return false;
    }
    const uint64_t size = fs::file_size(file, ec);
    if (ec) {
        error = "cannot read " + path + ": " + ec.message();
        return false;
    }
    // An empty file is refused before any division by row size.
    if (size == 0) {
        error = path + " is empty";
        return false;
    }
    // A width of 0 means --width was not given.
    if (options.width < 0 || options.width > kMaxSinogramWidth) {
        error = "--width " + std::to_string(options.width) + " is out of range (1 to " +
                std::to_string(kMaxSinogramWidth) + ")";
        return false;
    }
    // Recorded before dispatching, so HDF5 and TIFF inputs are recorded too.
    Record(options, path, "the sinogram " + path);
    if (HasExtension(file, {".h5", ".hdf5"})) {
        return ReadHdf5Sinogram(path, options, rows, geometry, error);
    }
    // Raw and TIFF files hold one layer, so --layer is refused for them.
    if (options.layer >= 0) {
        error = "--layer applies to HDF5 files only, not to " + path;
        return false;
    }
    if (HasExtension(file, {".tif", ".tiff"})) {
        return ReadTiffSinogram(path, options, rows, geometry, error);
    }

    std::optional<int> layer;
    std::optional<Summary> summary;
    fs::path summary_path;
    if (!SummaryBeside(file, ".sin", layer, summary, summary_path, error)) {
        return false;
    }

    SinogramGeometry g;
    g.layer = layer.value_or(-1);
    // The width comes from the summary, else from --width; with neither, the read fails.
    if (summary) {
        Record(options, summary_path.string(), "the summary " + summary_path.string() + " of " + path);
        g.width = summary->width;
        g.source = summary_path.string();
        if (options.width != 0 && options.width != summary->width) {
            error = "--width " + std::to_string(options.width) + " disagrees with " + g.source +
                    ", which gives width " + std::to_string(summary->width);
            return false;
        }
    } else if (options.width != 0) {
        g.width = options.width;
        g.source = "--width";
    } else {
        char own[32];
        // The message names the summary that was looked for, using layer 0 only as a fallback when
        // the name gives none.
        std::snprintf(own, sizeof own, "s%04d.tmp", layer.value_or(0));
        error = "no summary for " + path + " (" +
                (layer ? std::string(own) + " or a sino.tmp of layer " + std::to_string(*layer)
                       : std::string("its name is not s%04d.sin")) +
                "); give its width with --width W";
        return false;
    }

    // Never zero, since both sources of the width are at least 1.
    const uint64_t row_bytes = static_cast<uint64_t>(g.width) * sizeof(double);
    // With width 512 a row is 4096 bytes, so a 737280-byte file is 180 shots, while 737281 bytes
    // is refused.
    if (size % row_bytes != 0) {
        error = path + " holds " + std::to_string(size) + " bytes, not a whole number of rows of " +
                std::to_string(g.width) + " 8-byte values (width from " + g.source + ")";
        return false;
    }
    const uint64_t shots = size / row_bytes;
    if (summary && shots != static_cast<uint64_t>(summary->shots)) {
        error = path + " holds " + std::to_string(shots) + " rows of " + std::to_string(g.width) +
                " values, but " + g.source + " gives " + std::to_string(summary->shots) +
                " shots: one of them is cut short or from another run; make both again";
        return false;
    }
    // The cap keeps the shot count within int for g.shots.
    if (shots > (1u << 30)) {
        error = path + " holds too many rows (" + std::to_string(shots) + ")";
        return false;
    }
    g.shots = static_cast<int>(shots);
    if (summary && summary->has_centre) {
        g.has_centre = true;
        g.centre = summary->centre;
        g.centre_source = "line 4 of " + summary_path.string();
    }
    // `size` is the byte count taken above, so exactly the whole file is read.
    if (!ReadValues(path, size, rows, error)) {
        return false;
    }
    geometry = g;
    return true;
}
