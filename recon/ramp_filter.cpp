// Ram-Lak in the spatial domain, h(0) = 1/4, h(n) = -1/(pi n)^2 for odd n and
// 0 for even n (unit pixel spacing), transformed to Fourier space: unlike a
// ramp sampled directly in frequency, its zero-frequency bin is not zero, so
// the filtered rows keep no constant bias from the padding.
#include "recon/ramp_filter.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "recon/fftwf_planner.h"
#include "recon/parallel_rows.h"

namespace {

double RamLak(int n)
{
    if (n == 0) {
        return 0.25;
    }
    if (n % 2 == 0) {
        return 0.0;
    }
    const double pn = std::numbers::pi * n;
    return -1.0 / (pn * pn);
}

// The window at f cycles per pixel, 0 <= f <= 0.5.
double Window(FilterWindow window, double f)
{
    const double w = std::numbers::pi * f;
    switch (window) {
    case FilterWindow::kRamp:
        return 1.0;
    case FilterWindow::kSheppLogan:
        return f == 0.0 ? 1.0 : std::sin(w) / w;
    case FilterWindow::kCosine:
        return std::cos(w);
    case FilterWindow::kHann:
        return 0.5 * (1.0 + std::cos(2.0 * w));
    }
    return 1.0;
}

// fftwf_malloc'd float buffers, aligned as the plans expect.
struct FloatBuffer {
    float* data;
    explicit FloatBuffer(size_t n) : data(static_cast<float*>(fftwf_malloc(n * sizeof(float))))
    {
        if (data == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~FloatBuffer() { fftwf_free(data); }
    FloatBuffer(const FloatBuffer&) = delete;
    FloatBuffer& operator=(const FloatBuffer&) = delete;
};

}  // namespace

struct RampFilter::Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan backward = nullptr;
    ~Plans()
    {
        std::lock_guard<std::mutex> hold(FftwfPlannerLock());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
    }
};

bool ParseFilterWindow(const std::string& name, FilterWindow& window)
{
    static const std::pair<const char*, FilterWindow> names[] = {
        {"ramp", FilterWindow::kRamp},
        {"shepp-logan", FilterWindow::kSheppLogan},
        {"cosine", FilterWindow::kCosine},
        {"hann", FilterWindow::kHann}};
    for (const auto& [n, w] : names) {
        if (name == n) {
            window = w;
            return true;
        }
    }
    return false;
}

int FftFriendlyLength(int n)
{
    for (int m = std::max(n, 1);; ++m) {
        int r = m;
        for (int p : {2, 3, 5}) {
            while (r % p == 0) {
                r /= p;
            }
        }
        if (r == 1) {
            return m;
        }
    }
}

RampFilter::RampFilter(int width, FilterWindow window)
    : width_(width), length_(FftFriendlyLength(2 * width)), plans_(std::make_unique<Plans>())
{
    const int bins = length_ / 2 + 1;
    FloatBuffer real(static_cast<size_t>(length_));
    FloatBuffer spectrum(2 * static_cast<size_t>(bins));
    auto* complex = reinterpret_cast<fftwf_complex*>(spectrum.data);
    {
        std::lock_guard<std::mutex> hold(FftwfPlannerLock());
        plans_->forward = fftwf_plan_dft_r2c_1d(length_, real.data, complex, FFTW_ESTIMATE);
        plans_->backward = fftwf_plan_dft_c2r_1d(length_, complex, real.data, FFTW_ESTIMATE);
    }
    // The kernel laid out circularly: h(n) at n and at length - n.
    for (int j = 0; j < length_; ++j) {
        const int n = j <= length_ / 2 ? j : j - length_;
        real.data[j] = static_cast<float>(RamLak(n));
    }
    fftwf_execute_dft_r2c(plans_->forward, real.data, complex);
    // The kernel is even, so its transform is real; the imaginary parts are
    // rounding noise and are dropped.
    response_.resize(static_cast<size_t>(bins));
    for (int k = 0; k < bins; ++k) {
        const double f = static_cast<double>(k) / length_;
        response_[static_cast<size_t>(k)] =
            static_cast<float>(complex[k][0] * Window(window, f) / length_);
    }
}

RampFilter::~RampFilter() = default;

FilteredSinogram RampFilter::Apply(const std::vector<double>& rows, int shots, int jobs) const
{
    FilteredSinogram out;
    ApplyInto(rows.data(), shots, jobs, out);
    return out;
}

void RampFilter::ApplyInto(const double* rows, int shots, int jobs, FilteredSinogram& out) const
{
    out.width = width_;
    out.shots = shots;
    out.stride = width_ + 2 * FilteredSinogram::kPad + FilteredSinogram::kTail;
    out.values.assign(static_cast<size_t>(shots) * out.stride, 0.0f);
    const int bins = length_ / 2 + 1;
    ParallelRows(shots, jobs, [&](int first, int last) {
        // Each thread its own buffers; the shared plans run on them through
        // FFTW's new-array execute, which is thread-safe.
        FloatBuffer real(static_cast<size_t>(length_));
        FloatBuffer spectrum(2 * static_cast<size_t>(bins));
        auto* complex = reinterpret_cast<fftwf_complex*>(spectrum.data);
        for (int k = first; k < last; ++k) {
            const double* row = rows + static_cast<size_t>(k) * width_;
            for (int i = 0; i < width_; ++i) {
                // A NaN or infinity would spread through the whole row.
                real.data[i] = std::isfinite(row[i]) ? static_cast<float>(row[i]) : 0.0f;
            }
            std::fill(real.data + width_, real.data + length_, 0.0f);
            fftwf_execute_dft_r2c(plans_->forward, real.data, complex);
            for (int b = 0; b < bins; ++b) {
                complex[b][0] *= response_[static_cast<size_t>(b)];
                complex[b][1] *= response_[static_cast<size_t>(b)];
            }
            fftwf_execute_dft_c2r(plans_->backward, complex, real.data);
            float* dest = out.values.data() + static_cast<size_t>(k) * out.stride +
                          FilteredSinogram::kPad;
            std::memcpy(dest, real.data, static_cast<size_t>(width_) * sizeof(float));
        }
    });
}

size_t RampFilter::ScratchBytes(int jobs) const
{
    return static_cast<size_t>(jobs) * (static_cast<size_t>(length_) + 2 * (length_ / 2 + 1)) *
           sizeof(float);
}
