#include "recon/centre_metric.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/baseline.h"
#include "recon/ramp_filter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Widest rows and most shots a metric takes: far beyond any detector, and
// small enough that the products below stay inside the size types.
constexpr int kMaxMetricWidth = 1 << 20;
constexpr int kMaxMetricShots = 1 << 20;
// Extra zero padding beyond the mirror's reach: the Fourier shift of a
// fractional centre spreads a row's end a few pixels.
constexpr int kPaddingMargin = 16;

// The narrowest wedge radius, pixels: a smaller object is taken as this big.
double MinimumRadius(int width)
{
    return std::fmax(8.0, width / 64.0);
}

// Noise of the rows: the spread of the ten values at either end of each row
// (those the baseline is taken from) about their mean.
double EndNoise(const double* rows, int width, int shots)
{
    const int pairs = width < 10 ? width : 10;
    double sum_squares = 0.0;
    long long count = 0;
    for (int m = 0; m < shots; ++m) {
        const double* row = rows + static_cast<size_t>(m) * width;
        double ends[20];
        int n = 0;
        for (int k = 0; k < pairs; ++k) {
            for (double v : {row[k], row[width - 1 - k]}) {
                if (std::isfinite(v)) {
                    ends[n++] = v;
                }
            }
        }
        double mean = 0.0;
        for (int k = 0; k < n; ++k) {
            mean += ends[k] / n;
        }
        for (int k = 0; k < n; ++k) {
            sum_squares += (ends[k] - mean) * (ends[k] - mean);
        }
        count += n > 1 ? n - 1 : 0;
    }
    return count > 0 ? std::sqrt(sum_squares / count) : 0.0;
}

// Where the object reaches: the pixels that stand out of the noise in enough
// rows. A point r pixels from the axis sweeps from axis - r to axis + r and
// lingers at both turns, so half the span of those pixels is the object's
// radius about the axis, whatever the axis.
class ObjectSweep {
public:
    ObjectSweep(int width, double noise)
        : width_(width), level_(kStandOut * noise), above_(static_cast<size_t>(width), 0)
    {
    }

    void AddRow(const double* row)
    {
        for (int i = 0; i < width_; ++i) {
            above_[static_cast<size_t>(i)] += std::fabs(row[i]) > level_ ? 1 : 0;
        }
    }

    // Half the span of the object's pixels plus two, or half the row when
    // nothing stands out. A pixel counts when it stands out in 1 % of the
    // rows (at least two): noise alone passes 4 sigma in 0.006 %.
    double Radius(int shots) const
    {
        const int needed = std::max(2, shots / 100);
        int first = -1;
        int last = -1;
        for (int i = 0; i < width_; ++i) {
            if (above_[static_cast<size_t>(i)] >= needed) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        return first < 0 ? 0.5 * width_ : 0.5 * (last - first) + 2.0;
    }

private:
    static constexpr double kStandOut = 4.0;  // noise's standard deviations
    int width_;
    double level_;
    std::vector<int> above_;  // rows in which each pixel stands out
};

// Columns transformed along the turn together: a block of them stays in the
// processor's caches.
constexpr size_t kBlockColumns = 16;

}  // namespace

double WedgeEdge(double reach)
{
    return reach + 4.0 + 2.0 * std::cbrt(reach);
}

bool MirrorMetric::Prepare(int width, int shots, double lowest, double highest, std::string& error)
{
    if (width < 8 || width > kMaxMetricWidth) {
        error = "a centre needs rows of 8 to " + std::to_string(kMaxMetricWidth) + " pixels, not " +
                std::to_string(width);
        return false;
    }
    if (shots < 2 || shots > kMaxMetricShots) {
        error = "a centre needs 2 to " + std::to_string(kMaxMetricShots) + " shots, not " +
                std::to_string(shots);
        return false;
    }
    // The mirror of a row about `centre` covers 2 centre - (width - 1) .. 2 centre;
    // the padded row must hold it without wrapping onto the row itself.
    if (!(lowest <= highest) || lowest < -width || highest > 2.0 * width) {
        error = "centres searched must lie within the row's reach";
        return false;
    }
    const double reach = std::fmax(std::ceil(2.0 * highest) + 1.0,
                                   2.0 * width - 1.0 - std::floor(2.0 * lowest));
    width_ = width;
    shots_ = shots;
    padded_ = FftFriendlyLength(static_cast<int>(std::fmax(reach, width)) + kPaddingMargin);
    // An object seen whole at every angle of a half turn lies within half the
    // row of the axis; Load narrows the wedge's radius to the object's sweep.
    radius_ = 0.5 * width;
    // Frequencies where some harmonic |k| <= shots lies beyond the wedge's
    // edge for the smallest object the wedge is narrowed to.
    const double last = std::floor(shots * padded_ / (2.0 * kPi * MinimumRadius(width)));
    columns_ = static_cast<int>(std::fmin(last, padded_ / 2 - 1)) + 1;

    row_ = AllocateFftw<double>(static_cast<size_t>(padded_));
    row_spectrum_ = AllocateFftw<fftw_complex>(static_cast<size_t>(padded_) / 2 + 1);
    spectra_ = AllocateLarge<fftw_complex>(static_cast<size_t>(shots) * static_cast<size_t>(columns_));
    const size_t turn = 2 * static_cast<size_t>(shots);
    block_ = AllocateFftw<fftw_complex>(turn * kBlockColumns);
    if (!row_ || !row_spectrum_ || !spectra_ || !block_) {
        error = "out of memory for the centre's spectrum (" +
                std::to_string(static_cast<size_t>(shots) * columns_ * sizeof(fftw_complex) >> 20) +
                " MiB)";
        return false;
    }
    row_plan_.reset(fftw_plan_dft_r2c_1d(padded_, row_.get(), row_spectrum_.get(), FFTW_ESTIMATE));
    const int n = static_cast<int>(turn);
    // A block of columns transformed along the turn, in place, one column
    // after the other: each transform reads contiguous values.
    turn_plan_.reset(fftw_plan_many_dft(1, &n, kBlockColumns, block_.get(), nullptr, 1, n,
                                        block_.get(), nullptr, 1, n, FFTW_FORWARD, FFTW_ESTIMATE));
    if (!row_plan_ || !turn_plan_) {
        error = "no FFT plan for the centre's spectrum";
        return false;
    }
    cos_.resize(static_cast<size_t>(padded_));
    sin_.resize(static_cast<size_t>(padded_));
    for (int k = 0; k < padded_; ++k) {
        const double a = 2.0 * kPi * k / padded_;
        cos_[static_cast<size_t>(k)] = std::cos(a);
        sin_[static_cast<size_t>(k)] = std::sin(a);
    }
    g_.assign(static_cast<size_t>(columns_), {0.0, 0.0});
    energy_ = 0.0;
    return true;
}

long long MirrorMetric::Load(const double* rows)
{
    long long not_finite = 0;
    const size_t kept = static_cast<size_t>(columns_);
    ObjectSweep sweep(width_, EndNoise(rows, width_, shots_));
    for (int m = 0; m < shots_; ++m) {
        const double* in = rows + static_cast<size_t>(m) * width_;
        double* row = row_.get();
        for (int i = 0; i < width_; ++i) {
            const bool finite = std::isfinite(in[i]);
            not_finite += finite ? 0 : 1;
            row[i] = finite ? in[i] : 0.0;
        }
        CorrectBaseline(row, width_);
        sweep.AddRow(row);
        std::memset(row + width_, 0, sizeof(double) * static_cast<size_t>(padded_ - width_));
        fftw_execute_dft_r2c(row_plan_.get(), row, row_spectrum_.get());
        std::memcpy(spectra_[static_cast<size_t>(m) * kept], row_spectrum_.get(),
                    sizeof(fftw_complex) * kept);
    }

    radius_ = std::fmax(MinimumRadius(width_), std::fmin(0.5 * width_, sweep.Radius(shots_)));
    std::vector<double> edge(kept);
    for (size_t j = 0; j < kept; ++j) {
        edge[j] = WedgeEdge(2.0 * kPi * static_cast<double>(j) * radius_ / padded_);
    }
    g_.assign(kept, {0.0, 0.0});
    double energy = 0.0;
    // The turn's transform a block of columns at a time, so that the half
    // turn of zeros is never stored whole. Column 0 is the same for every
    // centre: it is left out.
    const size_t turn = 2 * static_cast<size_t>(shots_);
    const size_t shots = static_cast<size_t>(shots_);
    for (size_t first = 1; first < kept && edge[first] < static_cast<double>(shots); first += kBlockColumns) {
        const size_t count = std::min(kBlockColumns, kept - first);
        fftw_complex* block = block_.get();
        std::memset(block, 0, sizeof(fftw_complex) * turn * kBlockColumns);
        for (size_t m = 0; m < shots; ++m) {
            const fftw_complex* from = spectra_.get() + m * kept + first;
            for (size_t b = 0; b < count; ++b) {
                block[b * turn + m][0] = from[b][0];
                block[b * turn + m][1] = from[b][1];
            }
        }
        fftw_execute_dft(turn_plan_.get(), block, block);
        for (size_t b = 0; b < count; ++b) {
            const size_t j = first + b;
            const fftw_complex* column = block + b * turn;
            std::complex<double> g(0.0, 0.0);
            for (size_t k = 0; k < turn; ++k) {
                const double harmonic = static_cast<double>(k <= shots ? k : turn - k);
                if (!(edge[j] < harmonic)) {
                    continue;
                }
                const double sign = (k % 2 == 0) ? 1.0 : -1.0;
                const size_t mirror = (turn - k) % turn;
                const std::complex<double> a(column[k][0], column[k][1]);
                const std::complex<double> u(column[mirror][0], column[mirror][1]);
                g += sign * (a * u);
                energy += 2.0 * std::norm(a);
            }
            g_[j] = g;
        }
    }
    // Columns without a wedge add nothing to any candidate.
    while (g_.size() > 1 && g_.back() == std::complex<double>(0.0, 0.0)) {
        g_.pop_back();
    }
    energy_ = energy;
    return not_finite;
}

double MirrorMetric::At(double centre) const
{
    if (energy_ <= 0.0) {
        return 0.5;
    }
    const double q = 2.0 * centre;
    double cross = 0.0;
    for (size_t j = 1; j < g_.size(); ++j) {
        // The phase 2 pi j q / L, reduced first so that large j q keep their digits.
        const double a = 2.0 * kPi * std::fmod(static_cast<double>(j) * q, padded_) / padded_;
        cross += g_[j].real() * std::cos(a) - g_[j].imag() * std::sin(a);
    }
    return 0.5 + cross / energy_;
}

std::vector<double> MirrorMetric::OnHalfPixels(int q_first, int q_last) const
{
    std::vector<double> values;
    for (int q = q_first; q <= q_last; ++q) {
        if (energy_ <= 0.0) {
            values.push_back(0.5);
            continue;
        }
        // Whole q: the phase j q mod L is an exact table index.
        const long long step = ((static_cast<long long>(q) % padded_) + padded_) % padded_;
        long long n = 0;
        double cross = 0.0;
        for (size_t j = 1; j < g_.size(); ++j) {
            n += step;
            n -= n >= padded_ ? padded_ : 0;
            cross += g_[j].real() * cos_[static_cast<size_t>(n)] -
                     g_[j].imag() * sin_[static_cast<size_t>(n)];
        }
        values.push_back(0.5 + cross / energy_);
    }
    return values;
}
