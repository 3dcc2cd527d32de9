// The Python module `sinotools`: the engine of the programs with numpy
// arrays in and out. Each function calls the same C++ code as the program
// it names, so it gives the same bytes.
#include "python/py_common.h"
#include "core/sinotools_version.h"

PYBIND11_MODULE(sinotools, m)
{
    m.doc() = R"(sinotools: sinograms, rotation centres, stripe removal and reconstruction
from tomography scans, with numpy arrays in and out.

Units: positions and centres in detector pixels (pixel i at position i),
angles in degrees, sinogram values in attenuation ln(I0/(P-D)), slice values
in attenuation per pixel. Sinograms are (shots, width) arrays, one row per
projection in scan order; stacks add a leading layer axis.

    import sinotools as st
    scan = st.Scan("/data/run42")
    s = scan.sinogram(12)                 # float64 (shots, width)
    c = st.find_centre(s)                 # pixels
    img = st.reconstruct(st.remove_rings(s), c)   # float32 (width, width))";
    m.attr("__version__") = SINOTOOLS_VERSION;
    AddScan(m);
    AddCentres(m);
    AddRings(m);
    AddReconstruct(m);
    AddReadSinogram(m);
}
