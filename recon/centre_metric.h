// The mirror metric of a 180-degree sinogram: how far the sinogram, stitched
// with its own mirror image about a candidate axis into a full turn, is from
// being the sinogram of one object.
//
// Conventions: pixel i of a row has its centre at i pixels; the axis is at
// `centre` pixels on that scale. Rows are shots at k * 180 / shots degrees.
// The view at angle + 180 degrees is the view at angle mirrored about the
// axis: s(angle + 180, x) = s(angle, 2 centre - x). Stitching the rows with
// those mirrored rows gives a full turn; at the true centre it is the
// sinogram of a real object, whose 2-D spectrum (angular harmonic k against
// spatial frequency w, in radians per pixel) holds almost nothing where
// |k| > |w| r for an object within r pixels of the axis. A wrong centre
// shifts the second half by 2 (centre - true centre) pixels against the
// first; the jumps at 0 and 180 degrees spread energy into that double wedge
// around the k axis. The metric is the wedge's energy.
//
// Its cost does not depend on the number of candidates: with T the 2-D
// spectrum of the rows alone (zero-padded to a full turn), the stitched
// spectrum is T[k][w] + (-1)^k e^{-i w 2 centre} T[k][-w], so the wedge energy
// is a constant plus a sum over w of Re(G[w] e^{i w 2 centre}) with
// G[w] = sum over the wedge's k of (-1)^k T[k][w] T[-k][w]: one pass of FFTs,
// then any candidate, whole or fractional, in one short sum. Fractional
// centres shift the mirror by the Fourier shift theorem: exact band-limited
// interpolation, no resampling of the rows.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "recon/centre_fft.h"

// The harmonic where the wedge begins at spatial frequency w for an object
// within r pixels of the axis, given reach = w r: the object's own data
// reach |k| = w r, and its Bessel functions die away only a little beyond
// (for w r below a few harmonics J_k(w r) ~ (w r / 2)^k / k! is not small;
// the transition widens as the cube root of w r). Without this margin the
// lowest frequencies pulled the minimum by up to 0.6 px on makescan's
// phantom; the 4 and 2 were measured on makescan scans and analytic sinograms.
double WedgeEdge(double reach);

// Sizes and plans for sinograms of one shape, reused from layer to layer.
// Making one is not thread-safe (FFTW's planner); Load and the evaluations on
// distinct metrics may run on distinct threads.
class MirrorMetric {
public:
    // Plans for sinograms of `width` pixels and `shots` rows, for candidate
    // centres from `lowest` to `highest` pixels (the zero padding must hold
    // the mirror of every candidate). False with a message when the shape is
    // unusable or memory runs out.
    bool Prepare(int width, int shots, double lowest, double highest, std::string& error);

    // Takes one sinogram of width x shots values, row by row. Each row loses
    // its baseline first (the mean of its ten first and ten last values, the
    // rule of the sinogram programs), so that background away from the
    // object does not count as structure. The wedge's radius r is then the
    // object's: half the span of the pixels that stand out of the noise (the
    // spread of those end values) in 1 % of the rows, plus 2 px; half the
    // row when nothing stands out. Values that are not finite count as 0;
    // the count of them is returned.
    long long Load(const double* rows);

    // Wedge energy at `centre`, divided by twice the energy the two halves
    // hold in the wedge on their own: 0 when the stitched turn is exactly
    // consistent, about 0.5 when the halves have nothing in common, at most 1.
    double At(double centre) const;

    // At() for centres q / 2, q = q_first .. q_last (every half pixel).
    std::vector<double> OnHalfPixels(int q_first, int q_last) const;

    // Total wedge energy of the halves; 0 for a flat sinogram (after the baselines).
    double Energy() const { return energy_; }

    int Width() const { return width_; }
    int Shots() const { return shots_; }
    int PaddedWidth() const { return padded_; }
    int Columns() const { return columns_; }  // spatial frequencies kept, from 0
    double WedgeRadius() const { return radius_; }

private:
    int width_ = 0;
    int shots_ = 0;
    int padded_ = 0;      // L: row length of the x transform
    int columns_ = 0;     // spatial frequencies 0 .. columns_ - 1 kept
    double radius_ = 0;   // r of the wedge, pixels, for the sinogram loaded
    FftwArray<double> row_;                 // one padded row
    FftwArray<fftw_complex> row_spectrum_;  // its L/2 + 1 frequencies
    LargeArray<fftw_complex> spectra_;      // shots x columns_: each row's spectrum
    FftwArray<fftw_complex> block_;         // a block of columns over the turn
    FftwPlan row_plan_;
    FftwPlan turn_plan_;
    std::vector<std::complex<double>> g_;  // G[w], w < columns_
    std::vector<double> cos_;              // cos(2 pi n / L), n < L
    std::vector<double> sin_;
    double energy_ = 0.0;
};
