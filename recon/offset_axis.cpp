#include "recon/offset_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Widest rows and most shots taken: far beyond any detector, and small
// enough that the sizes below stay inside int.
constexpr int kMaxOffsetWidth = 1 << 20;
constexpr int kMaxOffsetShots = 1 << 20;
// Below this share of the row's mean energy per column, shared columns hold
// background only.
constexpr double kLeastEnergyShare = 0.01;
// Values at the free end that make its baseline, as at each end of the
// ordinary one.
constexpr int kBaselineValues = 10;
// Pixels of the Gaussian that smooths the rows before the match.
constexpr double kSmoothing = 2.0;

std::string Printed(const char* format, double a, double b = 0.0, double c = 0.0)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

double Finite(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// The least length of the form 2^a 3^b 5^c 7^d at or above n: FFTW's fast sizes.
int FastLength(int n)
{
    for (int m = n;; ++m) {
        int r = m;
        for (int p : {2, 3, 5, 7}) {
            while (r % p == 0) {
                r /= p;
            }
        }
        if (r == 1) {
            return m;
        }
    }
}

// A row smoothed along its length by `kernel` (odd in length, centred),
// the end values repeated beyond the row, non-finite values as 0.
void SmoothRow(const double* row, int width, const std::vector<double>& kernel,
               std::vector<double>& padded, double* out)
{
    const int reach = static_cast<int>(kernel.size() / 2);
    padded.resize(static_cast<size_t>(width + 2 * reach));
    for (int x = -reach; x < width + reach; ++x) {
        padded[static_cast<size_t>(x + reach)] = Finite(row[std::clamp(x, 0, width - 1)]);
    }
    for (int x = 0; x < width; ++x) {
        const double* at = padded.data() + x;
        double v = 0.0;
        for (size_t j = 0; j < kernel.size(); ++j) {
            v += kernel[j] * at[j];
        }
        out[x] = v;
    }
}

std::vector<double> SmoothingKernel()
{
    const int reach = static_cast<int>(std::ceil(3.0 * kSmoothing));
    std::vector<double> kernel;
    double sum = 0.0;
    for (int j = -reach; j <= reach; ++j) {
        kernel.push_back(std::exp(-0.5 * j * j / (kSmoothing * kSmoothing)));
        sum += kernel.back();
    }
    for (double& k : kernel) {
        k /= sum;
    }
    return kernel;
}

// Sums of the values before each index: prefix[x] = Σ values[0 .. x - 1].
std::vector<double> Prefix(const std::vector<double>& values)
{
    std::vector<double> prefix(values.size() + 1, 0.0);
    for (size_t x = 0; x < values.size(); ++x) {
        prefix[x + 1] = prefix[x] + values[x];
    }
    return prefix;
}

// Keys's cubic convolution weights (a = -1/2) for the neighbours at -1, 0,
// 1 and 2 of a position `t` (0 <= t < 1) past a pixel.
void CubicWeights(double t, double w[4])
{
    w[0] = ((-0.5 * t + 1.0) * t - 0.5) * t;
    w[1] = (1.5 * t - 2.5) * t * t + 1.0;
    w[2] = ((-1.5 * t + 2.0) * t + 0.5) * t;
    w[3] = (0.5 * t - 0.5) * t * t;
}

// The value `t` past pixel i of a row; the end values repeat beyond it.
double Sample(const double* row, int width, int i, double t, const double w[4])
{
    if (t == 0.0) {
        return Finite(row[i]);
    }
    double v = 0.0;
    for (int j = 0; j < 4; ++j) {
        const int at = std::clamp(i - 1 + j, 0, width - 1);
        v += w[j] * Finite(row[at]);
    }
    return v;
}

}  // namespace

const char* AxisSideName(AxisSide side)
{
    return side == AxisSide::kLeft ? "left" : "right";
}

bool CheckFullTurn(int shots, double arc_degrees, std::string& error)
{
    if (!(std::fabs(arc_degrees - 360.0) <= 1e-9)) {
        error = Printed("an offset-axis scan needs shots over a full turn, not %g degrees",
                        arc_degrees);
        return false;
    }
    if (shots < 2 || shots % 2 != 0) {
        error = "an offset-axis scan needs an even number of shots over the full turn, so that "
                "each has its opposite at 180 degrees, not " +
                std::to_string(shots);
        return false;
    }
    return true;
}

bool OffsetAxisFinder::Prepare(int width, int shots, double arc_degrees, std::string& error)
{
    if (!CheckFullTurn(shots, arc_degrees, error)) {
        return false;
    }
    if (width < 4 * kMinOverlap || width > kMaxOffsetWidth || shots > kMaxOffsetShots) {
        error = "an offset-axis scan needs rows of " + std::to_string(4 * kMinOverlap) + " to " +
                std::to_string(kMaxOffsetWidth) + " pixels and at most " +
                std::to_string(kMaxOffsetShots) + " shots, not " + std::to_string(width) +
                " x " + std::to_string(shots);
        return false;
    }
    width_ = width;
    shots_ = shots;
    padded_ = FastLength(2 * width - 1);
    const size_t bins = static_cast<size_t>(padded_) / 2 + 1;
    row_ = AllocateFftw<double>(static_cast<size_t>(padded_));
    first_ = AllocateFftw<fftw_complex>(bins);
    second_ = AllocateFftw<fftw_complex>(bins);
    sum_ = AllocateFftw<fftw_complex>(bins);
    if (!row_ || !first_ || !second_ || !sum_) {
        error = "out of memory for the offset-axis search";
        return false;
    }
    forward_first_.reset(fftw_plan_dft_r2c_1d(padded_, row_.get(), first_.get(), FFTW_ESTIMATE));
    forward_second_.reset(fftw_plan_dft_r2c_1d(padded_, row_.get(), second_.get(), FFTW_ESTIMATE));
    inverse_.reset(fftw_plan_dft_c2r_1d(padded_, sum_.get(), row_.get(), FFTW_ESTIMATE));
    if (!forward_first_ || !forward_second_ || !inverse_) {
        error = "no FFT plan for the offset-axis search";
        return false;
    }
    return true;
}

bool OffsetAxisFinder::Find(const double* rows, OffsetAxisEstimate& estimate, std::string& error)
{
    const int w = width_;
    const int half = shots_ / 2;
    const int candidates = 2 * w - 1;
    const size_t bins = static_cast<size_t>(padded_) / 2 + 1;
    const double* second_rows = rows + static_cast<size_t>(half) * w;
    const std::vector<double> kernel = SmoothingKernel();
    std::vector<double> padded;
    std::vector<double> first_column(static_cast<size_t>(w), 0.0);
    std::vector<double> second_column(static_cast<size_t>(w), 0.0);
    std::vector<double> first_prefix(static_cast<size_t>(w) + 1);
    std::vector<double> second_prefix(static_cast<size_t>(w) + 1);
    // Per candidate, over the row pairs: Σ (P - M)^2 and Σ P^2 + M^2, with P
    // and M the sums of each row of the pair over the shared columns.
    std::vector<double> offsets(static_cast<size_t>(candidates), 0.0);
    std::vector<double> sums(static_cast<size_t>(candidates), 0.0);
    auto load = [&](const double* row, std::vector<double>& column, std::vector<double>& prefix) {
        SmoothRow(row, w, kernel, padded, row_.get());
        for (int x = 0; x < w; ++x) {
            const double v = row_[static_cast<size_t>(x)];
            column[static_cast<size_t>(x)] += v * v;
            prefix[static_cast<size_t>(x) + 1] = prefix[static_cast<size_t>(x)] + v;
        }
        std::fill(row_.get() + w, row_.get() + padded_, 0.0);
    };

    // The cross sums of every candidate: Σ_k Σ_x p_k(x) p_{k+h}(q - x), the
    // linear convolution of each pair of smoothed rows, added in the spectrum.
    std::memset(sum_.get(), 0, bins * sizeof(fftw_complex));
    for (int k = 0; k < half; ++k) {
        load(rows + static_cast<size_t>(k) * w, first_column, first_prefix);
        fftw_execute(forward_first_.get());
        load(second_rows + static_cast<size_t>(k) * w, second_column, second_prefix);
        fftw_execute(forward_second_.get());
        for (size_t f = 0; f < bins; ++f) {
            const double ar = first_[f][0], ai = first_[f][1];
            const double br = second_[f][0], bi = second_[f][1];
            sum_[f][0] += ar * br - ai * bi;
            sum_[f][1] += ar * bi + ai * br;
        }
        for (int q = 0; q < candidates; ++q) {
            const size_t from = static_cast<size_t>(std::max(0, q - (w - 1)));
            const size_t to = static_cast<size_t>(std::min(w - 1, q)) + 1;
            const double p = first_prefix[to] - first_prefix[from];
            const double m = second_prefix[to] - second_prefix[from];
            offsets[static_cast<size_t>(q)] += (p - m) * (p - m);
            sums[static_cast<size_t>(q)] += p * p + m * m;
        }
    }
    fftw_execute(inverse_.get());  // unnormalised: padded_ times the sums

    // Each pair of rows is matched up to a constant (its mean difference over
    // the shared columns), so an offset of a row, such as a baseline taken
    // from inside the object, does not count.
    const std::vector<double> first_energy = Prefix(first_column);
    const std::vector<double> second_energy = Prefix(second_column);
    auto shared_energy = [&](int q, int shared) {
        const size_t from = static_cast<size_t>(std::max(0, q - (w - 1)));
        const size_t to = static_cast<size_t>(std::min(w - 1, q)) + 1;
        return first_energy[to] - first_energy[from] + second_energy[to] - second_energy[from] -
               sums[static_cast<size_t>(q)] / shared;
    };
    const double total = shared_energy(w - 1, w);  // every column shared
    if (!(total > 0.0)) {
        error = "flat sinogram: nothing to match, so there is no axis to find";
        return false;
    }
    const double least_per_column = kLeastEnergyShare * total / w;

    // Candidate q / 2: the halves share columns lo .. hi.
    mismatch_.assign(static_cast<size_t>(candidates), 1.0);
    for (int q = 0; q < candidates; ++q) {
        const int shared = std::min(w - 1, q) - std::max(0, q - (w - 1)) + 1;
        const double energy = shared_energy(q, shared);
        if (shared < kMinOverlap || !(energy >= least_per_column * shared)) {
            continue;
        }
        const double cross = row_[static_cast<size_t>(q)] / padded_;
        const double raw = first_energy[static_cast<size_t>(std::min(w - 1, q)) + 1] -
                           first_energy[static_cast<size_t>(std::max(0, q - (w - 1)))] +
                           second_energy[static_cast<size_t>(std::min(w - 1, q)) + 1] -
                           second_energy[static_cast<size_t>(std::max(0, q - (w - 1)))];
        const double difference = raw - 2.0 * cross - offsets[static_cast<size_t>(q)] / shared;
        mismatch_[static_cast<size_t>(q)] = std::clamp(difference / energy, 0.0, 2.0);
    }

    size_t best = 0;
    for (size_t q = 1; q < mismatch_.size(); ++q) {
        if (mismatch_[q] < mismatch_[best]) {
            best = q;
        }
    }
    // The vertex of the parabola through the least value and its neighbours.
    double q_axis = static_cast<double>(best);
    if (best > 0 && best + 1 < mismatch_.size()) {
        const double y0 = mismatch_[best - 1];
        const double y1 = mismatch_[best];
        const double y2 = mismatch_[best + 1];
        const double curvature = y0 - 2.0 * y1 + y2;
        if (curvature > 0.0) {
            q_axis += std::clamp(0.5 * (y0 - y2) / curvature, -0.5, 0.5);
        }
    }
    const double middle = 0.5 * (w - 1);
    const double outer = kOuterPart * w;
    OffsetAxisEstimate e;
    e.axis = 0.5 * q_axis;
    e.side = e.axis > middle ? AxisSide::kRight : AxisSide::kLeft;
    e.metric = mismatch_[best];
    e.overlap = 2.0 * std::fmin(e.axis, (w - 1) - e.axis) + 1.0;
    for (size_t q = 0; q < mismatch_.size(); ++q) {
        const double at = 0.5 * static_cast<double>(q);
        const bool other = e.side == AxisSide::kRight ? at < middle - outer : at > middle + outer;
        if (other) {
            e.other_side = std::fmin(e.other_side, mismatch_[q]);
        }
    }
    e.confidence = e.other_side > 0.0 ? std::fmax(0.0, 1.0 - e.metric / e.other_side) : 0.0;
    estimate = e;
    if (!(std::fabs(e.axis - middle) > outer)) {
        error = Printed("the halves of the turn match best about an axis at %.2f pixels, within "
                        "a quarter of the width (%.0f pixels) of the middle of the row (%.1f): "
                        "not an offset-axis scan; reconstruct the full turn as it is",
                        e.axis, outer, middle);
        return false;
    }
    return true;
}

bool FindOffsetAxis(const SinogramRows& turn, OffsetAxisEstimate& estimate, std::string& error)
{
    OffsetAxisFinder finder;
    return finder.Prepare(turn.width, turn.shots, turn.arc_degrees, error) &&
           finder.Find(turn.rows, estimate, error);
}

LayerCentre OffsetAxisLayer(int layer, const OffsetAxisEstimate& estimate)
{
    return {layer, estimate.axis, estimate.confidence};
}

bool StitchHalves(const SinogramRows& turn, double axis, StitchedSinogram& stitched,
                  std::string& error)
{
    if (!CheckFullTurn(turn.shots, turn.arc_degrees, error)) {
        return false;
    }
    const int w = turn.width;
    if (w < 1 || w > kMaxOffsetWidth || turn.shots > kMaxOffsetShots) {
        error = "an offset-axis scan needs rows of 1 to " + std::to_string(kMaxOffsetWidth) +
                " pixels and at most " + std::to_string(kMaxOffsetShots) + " shots, not " +
                std::to_string(w) + " x " + std::to_string(turn.shots);
        return false;
    }
    if (!(std::isfinite(axis) && axis >= 0.0 && axis <= w - 1)) {
        error = Printed("the axis %g lies off the row of %g pixels (0 to %g)", axis, w, w - 1);
        return false;
    }
    const int half = turn.shots / 2;
    const double near = std::fmin(axis, (w - 1) - axis);
    const int reach = static_cast<int>(std::floor(std::fmax(axis, (w - 1) - axis)));
    // +1 on the right: the direct half's weight falls as u grows, towards its
    // own end of the row, and the mirror's rises.
    const double side = axis > 0.5 * (w - 1) ? 1.0 : -1.0;
    const int base = static_cast<int>(std::floor(axis));
    const double t = axis - base;
    double weights[4];
    CubicWeights(t, weights);

    StitchedSinogram s;
    s.width = 2 * reach + 1;
    s.shots = half;
    s.axis = reach;
    s.rows.assign(static_cast<size_t>(s.width) * half, 0.0);
    for (int k = 0; k < half; ++k) {
        const double* direct = turn.rows + static_cast<size_t>(k) * w;
        const double* mirror = turn.rows + static_cast<size_t>(k + half) * w;
        double* out = s.rows.data() + static_cast<size_t>(k) * s.width;
        for (int u = -reach; u <= reach; ++u) {
            const bool has_direct = axis + u >= 0.0 && axis + u <= w - 1;
            const bool has_mirror = axis - u >= 0.0 && axis - u <= w - 1;
            double v = 0.0;
            if (has_direct && has_mirror) {
                const double wd =
                    near > 0.0 ? std::clamp((near - side * u) / (2.0 * near), 0.0, 1.0) : 0.5;
                v = wd * Sample(direct, w, base + u, t, weights) +
                    (1.0 - wd) * Sample(mirror, w, base - u, t, weights);
            } else if (has_direct) {
                v = Sample(direct, w, base + u, t, weights);
            } else {
                v = Sample(mirror, w, base - u, t, weights);
            }
            out[u + reach] = v;
        }
    }
    stitched = std::move(s);
    return true;
}

double FreeSideBaseline(const double* row, int width, AxisSide side)
{
    const int count = std::min(width, kBaselineValues);
    const int first = side == AxisSide::kRight ? 0 : width - count;
    double sum = 0.0;
    for (int i = first; i < first + count; ++i) {
        sum += row[i];
    }
    return count > 0 ? sum / count : 0.0;
}

double CorrectFreeSideBaseline(double* row, int width, AxisSide side)
{
    const double b = FreeSideBaseline(row, width, side);
    double sum = 0.0;
    for (int i = 0; i < width; ++i) {
        row[i] -= b;
        sum += row[i];
    }
    return sum;
}
