// Offset-axis (half-acquisition) scans: the rotation axis near one end of
// the row and the sample turned through a full turn, so that each half of an
// object wider than the detector is seen in one half of the turn.
//
// Conventions are those of the rest of recon/: pixel i of a row has its
// centre at i pixels, the axis lies at `axis` pixels on that scale, shot k
// of `shots` lies at k * 360 / shots degrees. The view at angle + 180
// degrees is the view at angle mirrored about the axis: column x of shot k
// sees what column 2 axis - x of shot k + shots / 2 sees. The shots must be
// even in number, so that every shot of the first half-turn has its
// opposite.
//
// The side is the end of the row the axis lies near; the free end is the
// other one, where the row sees past the object (the open beam).
//
// Non-finite values count as 0.
#pragma once

#include <string>
#include <vector>

#include "recon/centre_estimate.h"
#include "recon/centre_fft.h"
#include "recon/centre_line_fit.h"

enum class AxisSide { kLeft, kRight };

// "left" or "right".
const char* AxisSideName(AxisSide side);

// The outer part of the row, where an offset axis must lie: farther than a
// quarter of the width from the middle. There the stitched row is at least
// half as wide again as the detector and the halves share at most half the
// row. An axis nearer the middle is an ordinary scan's: the ordinary centre
// estimate searches 3/8 of the width either side of the middle, and a full
// turn about it reconstructs as it is, over a covered circle of at least a
// quarter of the width, with no seam.
inline constexpr double kOuterPart = 0.25;  // of the width, from the middle

// The halves must share this many columns at least: fewer make the match
// (and the blend) rest on a handful of pixels at the row's end.
inline constexpr int kMinOverlap = 16;  // pixels

// Shots and an arc that an offset-axis scan can have: a full turn and an
// even number of shots, at least 2. False with the reason naming the value.
bool CheckFullTurn(int shots, double arc_degrees, std::string& error);

struct OffsetAxisEstimate {
    double axis = 0.0;        // pixels from the centre of pixel 0
    AxisSide side = AxisSide::kRight;
    double metric = 1.0;      // mismatch of the halves there: 0 best, about 1 none
    double other_side = 1.0;  // the best mismatch on the other side's outer part
    double confidence = 0.0;  // 1 - metric / other_side: 0 (none) to 1
    double overlap = 0.0;     // pixels the halves share: 2 min(axis, width - 1 - axis) + 1
};

// Finds the axis of 360-degree sinograms of one shape, reused from row to
// row. Preparing is not thread-safe (FFTW's planner); Find on distinct
// finders may run on distinct threads.
//
// The match: for a candidate axis c, the first half-turn's rows beside the
// second half-turn's rows mirrored about c, over the columns both cover,
// each pair of rows up to a constant:
//   mismatch(c) = sum (a - b)^2 / sum (a^2 + b^2),
// a = p_k(x) less its mean over the shared columns x, b = p_{k+h}(2c - x)
// likewise, summed over k < h = shots / 2 and the shared columns. The
// constant drops an offset of a row, such as the ordinary baseline from both
// ends taken partly inside the object. The rows are first smoothed along
// their length by a Gaussian of 2 pixels: photon noise sets a floor under
// the mismatch that changes with the length of the overlap, and on
// makescan's scans (2048 pixels, 1500 shots) it pulled the minimum a quarter
// pixel off; smoothed, the floor drops sevenfold and the error to a few
// hundredths, while the broad structure that places the axis stays. Every
// half pixel of the row is a candidate (the mirror then falls on whole
// pixels, so no value is interpolated); the cross sums for all of them come
// from one correlation by FFT, the means from running sums. A parabola
// through the least value and its neighbours gives the sub-pixel axis.
// Candidates whose shared columns hold less than 1 % of the row's mean
// energy per column (about the means) count as no match
// (mismatch 1): background beside background matches anything.
class OffsetAxisFinder {
public:
    // False with the reason when the shape is unusable (CheckFullTurn; a
    // row narrower than 4 kMinOverlap pixels has no outer part wide enough)
    // or memory runs out.
    bool Prepare(int width, int shots, double arc_degrees, std::string& error);

    // The axis of one sinogram of the prepared shape. False with the reason
    // for a flat sinogram (nothing to match) or an axis outside the outer
    // part of the row (the halves match best about an axis near the middle:
    // not an offset-axis scan), which `estimate` then still holds.
    bool Find(const double* rows, OffsetAxisEstimate& estimate, std::string& error);

    // Mismatch at every half pixel: entry q for the axis at q / 2 pixels,
    // q = 0 .. 2 width - 2; 1 where the halves share fewer than
    // kMinOverlap columns. Valid after Find.
    const std::vector<double>& Mismatch() const { return mismatch_; }

private:
    int width_ = 0;
    int shots_ = 0;
    int padded_ = 0;  // FFT length: at least 2 width - 1
    FftwArray<double> row_;
    FftwArray<fftw_complex> first_;
    FftwArray<fftw_complex> second_;
    FftwArray<fftw_complex> sum_;
    FftwPlan forward_first_;
    FftwPlan forward_second_;
    FftwPlan inverse_;
    std::vector<double> mismatch_;
};

// One-off: Prepare and Find.
bool FindOffsetAxis(const SinogramRows& turn, OffsetAxisEstimate& estimate, std::string& error);

// A row's estimate for FitCentreLine (centre_line_fit.h), as an ordinary
// scan's rows are fitted across a tilted axis. The caller checks that the
// rows agree on the side.
LayerCentre OffsetAxisLayer(int layer, const OffsetAxisEstimate& estimate);

// The 180-degree sinogram of a full turn about an offset axis: shots / 2
// rows at k * 180 / (shots / 2) degrees, of width 2 A + 1 with
// A = floor(distance from the axis to the far end of the row), the axis at
// column A (its middle), so that a slice of that width reconstructed about
// centre A has its centre pixel on the axis.
struct StitchedSinogram {
    std::vector<double> rows;
    int width = 0;
    int shots = 0;
    double axis = 0.0;  // column of the axis: (width - 1) / 2, a whole number
};

// Column u pixels from the axis (u = -A .. A) takes shot k at position
// axis + u and shot k + shots / 2 at axis - u, where each lies on the row.
// Where both do (|u| <= the distance to the near end), they are blended
// linearly, each one's weight falling to 0 at the end of the row that
// bounds it, which hides the ends' own faults and a small difference of
// gain. For a fractional axis both positions have the same fraction;
// values there are interpolated by cubic convolution (Keys, a = -1/2: four
// neighbours, the ends' values repeated beyond the row), which keeps more
// of the finest detail than linear interpolation; a whole-pixel axis
// copies values unchanged.
// False with the reason for an unusable shape (CheckFullTurn) or an axis
// that is not a finite number on the row.
bool StitchHalves(const SinogramRows& turn, double axis, StitchedSinogram& stitched,
                  std::string& error);

// The baseline of a row of an offset-axis scan: the mean of the ten values
// at its free end (the first ten for an axis on the right, the last ten for
// one on the left; every value of a row narrower than ten). The ordinary
// baseline, the mean of the ten first and ten last values, takes values
// from inside the object at the near end.
double FreeSideBaseline(const double* row, int width, AxisSide side);

// Subtracts FreeSideBaseline from every value of the row and returns the
// sum of the corrected row, as CorrectBaseline does with the ordinary one.
double CorrectFreeSideBaseline(double* row, int width, AxisSide side);
