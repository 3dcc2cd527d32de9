// st.read_sinogram: a sinogram file of any kind, as sinoview reads it.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "python/py_common.h"
#include "imageio/sinogram_input.h"

namespace {

// None gives `none`. Anything else must be a whole number in [least, 2^30]; bool is refused.
int WholeOrNone(const py::object& value, const char* name, int none, int least)
{
    if (value.is_none()) {
        return none;
    }
    const WholeNumber n = WholeOf(value, false);
    if (!n.Within(least, 1LL << 30)) {
        RaiseValue(std::string(name) + " takes a whole number from " + std::to_string(least) +
                   " or None, not " + py::repr(value).cast<std::string>());
    }
    return static_cast<int>(n.value);
}

py::object ReadSinogramFile(const py::object& path_given, const py::object& layer,
                            const py::object& width, const py::object& arc, bool info)
{
    // os.fspath takes a str or a path-like object such as pathlib.Path.
    const std::string path = py::str(py::module_::import("os").attr("fspath")(path_given));
    SinogramInputOptions options;
    options.layer = WholeOrNone(layer, "layer", -1, 0);
    options.layer_choice = "layer=L";
    options.width = WholeOrNone(width, "width", 0, 1);
    if (!arc.is_none()) {
        const double degrees = py::float_(arc).cast<double>();
        // Written as a negated test, so NaN fails too, since every comparison with NaN is false.
        if (!(degrees > 0.0 && degrees <= 360.0)) {
            RaiseValue("arc must lie in (0, 360] degrees, not " + py::repr(arc).cast<std::string>());
        }
        options.arc_degrees = degrees;
    }
    // stat runs first, so a missing or unreadable path raises the OSError subclass its errno gives
    // (FileNotFoundError, PermissionError), and a directory raises IsADirectoryError through
    // EISDIR.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        RaiseFile(errno, std::strerror(errno), path);
    }
    if (S_ISDIR(status.st_mode)) {
        RaiseFile(EISDIR, std::strerror(EISDIR), path);
    }
    SinogramInput input;
    std::string error;
    SinogramInputFault fault = SinogramInputFault::kNone;
    bool no_memory = false;
    {
        // The load runs without the GIL. bad_alloc is caught inside and rethrown once the GIL is
        // held again, where pybind11 turns it into MemoryError.
        py::gil_scoped_release free;
        try {
            fault = LoadSinogramInput(path, options, input, error);
        } catch (const std::bad_alloc&) {
            no_memory = true;
        }
    }
    if (no_memory) {
        throw std::bad_alloc();
    }
    if (fault == SinogramInputFault::kOption) {
        // The programs' words name --arc; here the keyword stands for it.
        for (size_t at = error.find("--arc"); at != std::string::npos; at = error.find("--arc")) {
            error.erase(at, 2);
        }
        RaiseValue(error);
    }
    // Any other fault becomes an OSError of the message, with `path` as its filename.
    if (fault != SinogramInputFault::kNone) {
        RaiseFile(0, error, path);
    }
    // The values move into the array that Python gets: no copy.
    const SinogramGeometry& g = input.geometry;
    // The rows move into a heap vector that the capsule owns; the array points at its data, and
    // the capsule deletes the vector when Python frees the array.
    auto* held = new std::vector<double>(std::move(input.rows));
    const py::capsule owner(held, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    py::array_t<double> values({static_cast<py::ssize_t>(g.shots), static_cast<py::ssize_t>(g.width)},
                               held->data(), owner);
    if (!info) {
        return values;
    }
    py::dict d;
    d["width"] = g.width;
    d["shots"] = g.shots;
    // A negative layer means the file names none, and it becomes None.
    d["layer"] = g.layer >= 0 ? py::object(py::int_(g.layer)) : py::object(py::none());
    d["centre"] = g.has_centre ? py::object(py::float_(g.centre)) : py::object(py::none());
    d["centre_source"] = g.centre_source;
    d["source"] = g.source;
    d["arc"] = input.arc_degrees;
    return py::make_tuple(values, d);
}

}  // namespace

void AddReadSinogram(py::module_& m)
{
    m.def("read_sinogram", &ReadSinogramFile, py::arg("path"), py::arg("layer") = py::none(),
          py::arg("width") = py::none(), py::arg("arc") = py::none(), py::arg("info") = false,
          R"(Read a sinogram file as sinoview reads it: float64 (shots, width).

path: s%04d.sin (raw little-endian doubles; width and shots from its
    s%04d.tmp, else sino.tmp naming the same layer, else `width`),
    s%04d.tif (float32, widened exactly), or an HDF5 file of sinobatch
    --format hdf5 (or any Data Exchange file), of which `layer` is read.
layer: the layer of an HDF5 file, as /process/sinobatch/layer numbers it
    (may be left out when the file holds one layer).
width: pixels per row for a raw file without a summary.
arc: degrees the shots span, checked against what an HDF5 file records.
info: also return a dict: width, shots, layer, centre (the summary's
    line 4, pixels; None when there is none), centre_source, source, and
    arc (degrees: the HDF5 file's angles, else `arc`, else 180).

Raises FileNotFoundError/PermissionError/OSError naming the file and the
reason (a raw file whose size is not its summary's, a damaged TIFF, an
HDF5 file cut short or a merged file's missing part), ValueError for a
layer, width or arc that the file contradicts.)");
}
