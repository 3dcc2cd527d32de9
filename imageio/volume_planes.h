// The three orthogonal planes through one point of a reconstructed volume,
// read from what sinorecon writes: its TIFF stack (rec/recon_%04d.tif, one
// N x N slice per layer) or its HDF5 file (volume.h5, a merged file or a
// part; /exchange/data of (slices, N, N), axes z:y:x). Only what the planes
// need is read: the stack a slice at a time, the HDF5 file by hyperslabs.
//
// z is the index of a slice in the volume (the layers may be strided: the
// layer of each slice is kept for labels), y the row and x the column of a
// slice; the centre pixel (N/2, N/2) of a slice lies on the rotation axis.
#pragma once

#include <string>
#include <vector>

class RunInputs;

// The largest volume read: slices as sinorecon makes them, and a plane
// across the slices that fits in memory beside them.
inline constexpr int kMaxVolumeSize = 16384;       // N
inline constexpr int kMaxVolumeSlices = 1 << 20;

struct VolumeSource {
    std::string path;                 // the HDF5 file, or the stack's directory
    bool hdf5 = false;
    int size = 0;                     // N: each slice is N x N
    std::vector<int> layers;          // the layer of slice z, for z = 0, 1, ...
    std::vector<std::string> slices;  // the stack: the file of slice z
    int Depth() const { return static_cast<int>(layers.size()); }
};

// Slice z, row y, column x.
struct VolumePoint {
    int z = 0;
    int y = 0;
    int x = 0;
};

// Each plane as the picture shows it: shrunk by `shrink` (ShrinkPlane),
// so that a deep volume's planes take the memory of the picture, not that
// of the volume. At shrink 1 the sizes below are as said.
struct VolumePlanes {
    VolumePoint at;  // where the three planes cross
    int depth = 0;   // slices
    int size = 0;    // N
    int shrink = 1;
    std::vector<float> axial;     // N x N: slice z itself, row y, column x
    std::vector<float> across_y;  // depth x N: row y of every slice; row z, column x
    std::vector<float> across_x;  // depth x N: column x of every slice; row z, column y
};

// The volume at `path`: an HDF5 file, or a directory that is a stack of
// slices or holds one in rec/. The slices of a stack are the layers
// rec/centres.csv lists when the directory holds one (the last run's), else
// every recon_NNNN.tif there, in layer order. Sizes are checked from the
// headers: every slice square and of one size, each at most
// kMaxVolumeSize. Every file read is recorded in `inputs` when given. False
// with `error` naming the file at fault and why.
bool OpenVolume(const std::string& path, VolumeSource& source, RunInputs* inputs,
                std::string& error);

// The middle of the volume: slice depth / 2, and the centre pixel (N/2, N/2).
VolumePoint VolumeMiddle(const VolumeSource& source);

// Whether `at` lies within the volume.
bool WithinVolume(const VolumeSource& source, const VolumePoint& at);

// The planes through `at` (within the volume), shrunk by ScaleFor's factor
// as they are read: the planes across the slices in bands of that many
// slices. False with `error` naming
// the file that cannot be read, or that no longer matches what OpenVolume
// found.
bool ReadVolumePlanes(const VolumeSource& source, const VolumePoint& at, VolumePlanes& planes,
                      std::string& error);
