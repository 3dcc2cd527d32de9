// Single-distance phase retrieval of one material, layer by layer. A
// projection's transmissions T = I / I0 (after dark and open-beam
// correction) are low-pass filtered in two dimensions and their logarithm
// taken:
//     mu t = -ln( F^-1[ F(T) / (1 + a |f|^2) ] ),  a = pi lambda z (delta/beta) / p^2,
// f in cycles per pixel, lambda = 12.398 / E[keV] Angstrom, z the distance
// in metres, p the pixel size. The result is attenuation, as -ln T is.
//
// Every pixel outside the detector takes the value of the nearest detector
// pixel: each row is padded with its edge values to fft_width (beyond both
// ends by at least the margin; the transform's period joins the two sides
// halfway), and rows above and below the detector repeat its first and
// last rows. Each row is transformed once along x
// (TransformPhaseRow); a layer k is then, for each horizontal frequency fx,
// the sum over |y| <= M of h_fx(y) times row k+y's spectrum, an inverse
// transform along x and -ln (RetrievePhaseLayer). h_fx is the inverse DFT
// along y of 1/(1 + a (fx^2 + fy^2)) over 8192 rows or more. A layer thus
// depends on rows k-M..k+M only, whatever block holds it: the same bytes for
// every block layout, job count and split.
//
// The margin M = ceil(sqrt(a) ln(10^6) / (2 pi)), at least 1, holds the
// kernel's smooth part (which decays as exp(-2 pi |y| / sqrt(a))) to 1e-6.
// The discrete filter's cut at the Nyquist frequency adds a ripple
// (-1)^y C / y^2, C = a / (2 pi^2 (1 + a/4)^2), which no margin of a few
// tens of rows removes; the bound (PhaseTruncationBound) counts both.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "recon/centre_fft.h"

struct PhaseParameters {
    double delta_beta = 0.0;     // delta / beta of the material
    double energy_kev = 0.0;     // photon energy, keV
    double distance_m = 0.0;     // sample to detector, metres
    double pixel_size_um = 0.0;  // detector pixel, micrometres
};

// The widest reach the filter may have: rows above and below a layer.
constexpr int kMaxPhaseMargin = 1024;

// "" when every parameter is a finite number above 0 and the filter's reach
// stays within kMaxPhaseMargin rows; else a sentence naming the bad one.
std::string CheckPhaseParameters(const PhaseParameters& p);

// a = pi lambda z (delta/beta) / p^2, in square pixels.
double PhaseFilterStrength(const PhaseParameters& p);

// M: the rows above and below a layer that its result reads.
int PhaseMarginRows(double strength);

// The kernel's weight beyond M rows is added to the layer's own row, so an
// image constant down the rows (an open beam) is filtered exactly. A bound
// on |filtered T - formula| over the image's range (largest T - smallest
// T), the formula evaluated on the image extended by its edge values: the
// absolute sum of the 2-D kernel beyond M rows, at most
// 1.1 exp(-2 pi M / sqrt(a)) + 2.5 C / M (the kernel's own sum is 65% to 98%
// of that for a from 0.01 to 2 10^5). It is reached only by rows
// alternating in step with the ripple; rows that vary slowly over the
// margin see far less, as the ripple's signs alternate.
// Cost per layer per shot: (M + 1) (fft_width / 2 + 1) complex
// multiply-adds, an inverse real transform of fft_width and width
// logarithms; per row one forward transform.
double PhaseTruncationBound(double strength, int margin);

// The filter for rows `width` pixels wide, made once and shared read-only
// by every job.
struct PhasePlan {
    int width = 0;
    int margin = 0;     // M
    int fft_width = 0;  // the padded row: 2,3,5-smooth, at least width + 2M
    int spectrum = 0;   // fft_width / 2 + 1 frequencies per row
    // h_fx(y) / fft_width for y = 0..M: row y holds every fx.
    std::vector<double> kernel;
    FftwPlan forward;   // fft_width reals -> spectrum
    FftwPlan backward;  // spectrum -> fft_width reals
};

// A job's scratch for one plan, kept from row to row.
struct PhaseWork {
    FftwArray<double> row;             // fft_width
    FftwArray<fftw_complex> spectrum;  // spectrum
};

// Checks the parameters, then fills `plan`; false with `error`.
bool MakePhasePlan(const PhaseParameters& p, int width, PhasePlan& plan, std::string& error);
// False when memory runs out.
bool MakePhaseWork(const PhasePlan& plan, PhaseWork& work);

// The detector row at offset `y` from layer `layer` on a detector of `rows`
// rows: past the edges, the edge row.
int PhaseBandRow(int layer, int y, int rows);

// The spectrum (plan.spectrum values) of one row of `width` transmissions.
void TransformPhaseRow(const PhasePlan& plan, const double* transmission,
                       std::complex<double>* spectrum, PhaseWork& work);

// The retrieved attenuation of a layer (width values) from the spectra of
// rows layer-M..layer+M (band[0] the top, band[2M] the bottom; see
// PhaseBandRow). A retrieved transmission at or below 0 gives what -ln
// gives: +inf or NaN.
void RetrievePhaseLayer(const PhasePlan& plan, const std::complex<double>* const* band,
                        double* attenuation, PhaseWork& work);
