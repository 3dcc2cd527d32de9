// The readers of HDF5 files on an arbitrary file: the sinogram reader (a
// layer of sinobatch's sinograms.h5) and the volume reader (sinorecon's
// volume.h5, its planes through the middle). Input: one byte choosing the
// reader and the layer, then the file. A refusal is fine; a crash, a read
// or write outside a buffer, or an allocation past the fuzzer's limit is not.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_dir.h"
#include "imageio/sinogram_reader.h"
#include "imageio/volume_planes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::string path = FuzzDir() + "/fuzz.h5";
    WriteFuzzFile(path, data + 1, size - 1);
    std::string error;
    if (data[0] & 1) {
        VolumeSource source;
        if (OpenVolume(path, source, nullptr, error)) {
            VolumePlanes planes;
            ReadVolumePlanes(source, VolumeMiddle(source), planes, error);
        }
    } else {
        SinogramReadOptions options;
        options.layer = data[0] >> 1 == 0 ? -1 : (data[0] >> 1) - 1;
        std::vector<double> rows;
        SinogramGeometry geometry;
        ReadSinogram(path, options, rows, geometry, error);
    }
    return 0;
}
