// Phase retrieval: the layer-by-layer filter against the formula evaluated
// on the whole image at once, the same bytes whatever rows a block starts
// at, the stated truncation bound against the kernel's own tail, and bad
// parameters refused by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recon/centre_fft.h"
#include "recon/fftwf_planner.h"
#include "recon/phase_retrieval.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Parameters whose filter strength is a given multiple of 194.78 square
// pixels (delta/beta 250 at 20 keV, 0.1 m and 5 um).
PhaseParameters Parameters(double delta_beta)
{
    PhaseParameters p;
    p.delta_beta = delta_beta;
    p.energy_kev = 20.0;
    p.distance_m = 0.1;
    p.pixel_size_um = 5.0;
    return p;
}

// A projection of a few sharp-edged bodies on a smooth open beam with a
// little fixed-pattern texture: transmissions 0.3 to 1.05.
std::vector<double> Projection(int rows, int width)
{
    std::vector<double> t(static_cast<size_t>(rows) * width);
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < width; ++i) {
            double thickness = 0.0;
            const double dx = i - 0.45 * width;
            const double dy = r - 0.5 * rows;
            if (dx * dx / (0.09 * width * width) + dy * dy / (0.3 * rows * rows) < 1.0) {
                thickness += 0.6;
            }
            if (i >= width / 5 && i < width / 3 && r >= rows / 4) {
                thickness += 0.5;
            }
            const double texture = 0.02 * std::sin(1.7 * i + 2.3 * r) * std::cos(0.9 * i * r);
            t[static_cast<size_t>(r) * width + i] =
                (1.0 + 0.03 * std::cos(0.2 * i + 0.1 * r)) * std::exp(-thickness) + texture;
        }
    }
    return t;
}

// Every layer's attenuation, from the spectra of rows first..last only (a
// block of layers and its rows around), stored as a job would store them.
std::vector<double> Layers(const PhasePlan& plan, const std::vector<double>& t, int rows,
                           int first, int last)
{
    const int m = plan.margin;
    const int top = std::max(0, first - m);
    const int bottom = std::min(rows - 1, last + m);
    std::vector<std::complex<double>> spectra(static_cast<size_t>(bottom - top + 1) *
                                              plan.spectrum);
    PhaseWork work;
    EXPECT_TRUE(MakePhaseWork(plan, work));
    for (int r = top; r <= bottom; ++r) {
        TransformPhaseRow(plan, t.data() + static_cast<size_t>(r) * plan.width,
                          spectra.data() + static_cast<size_t>(r - top) * plan.spectrum, work);
    }
    std::vector<double> out(static_cast<size_t>(last - first + 1) * plan.width);
    std::vector<const std::complex<double>*> band(static_cast<size_t>(2 * m + 1));
    for (int k = first; k <= last; ++k) {
        for (int y = -m; y <= m; ++y) {
            const int r = PhaseBandRow(k, y, rows);
            band[static_cast<size_t>(y + m)] =
                spectra.data() + static_cast<size_t>(r - top) * plan.spectrum;
        }
        double* layer = out.data() + static_cast<size_t>(k - first) * plan.width;
        RetrievePhaseLayer(plan, band.data(), layer, work);
    }
    return out;
}

// The formula on the whole image in one 2-D transform: each row padded to
// fft_width as the plan pads it (right edge value, then left edge value),
// the edge rows repeated above and below out to a period of 4096 rows.
// Returns the filtered transmissions of the detector's pixels.
std::vector<double> DirectFilter(const std::vector<double>& t, int rows, int width, double a,
                                 int fft_width)
{
    const int period = 4096;
    const size_t n = static_cast<size_t>(period) * fft_width;
    FftwArray<fftw_complex> grid = AllocateFftw<fftw_complex>(n);
    const int pad = fft_width - width;
    const int right = width + pad - pad / 2;
    for (int y = 0; y < period; ++y) {
        const int r = y < rows ? y : (y < rows + (period - rows) / 2 ? rows - 1 : 0);
        const double* row = t.data() + static_cast<size_t>(r) * width;
        for (int x = 0; x < fft_width; ++x) {
            const double v = x < width ? row[x] : (x < right ? row[width - 1] : row[0]);
            grid[static_cast<size_t>(y) * fft_width + x][0] = v;
            grid[static_cast<size_t>(y) * fft_width + x][1] = 0.0;
        }
    }
    FftwPlan forward;
    FftwPlan backward;
    {
        std::lock_guard<std::mutex> hold(FftwPlannerLock());
        forward.reset(fftw_plan_dft_2d(period, fft_width, grid.get(), grid.get(), FFTW_FORWARD,
                                       FFTW_ESTIMATE));
        backward.reset(fftw_plan_dft_2d(period, fft_width, grid.get(), grid.get(), FFTW_BACKWARD,
                                        FFTW_ESTIMATE));
    }
    fftw_execute(forward.get());
    for (int y = 0; y < period; ++y) {
        const double fy = static_cast<double>(y < period / 2 ? y : y - period) / period;
        for (int x = 0; x < fft_width; ++x) {
            const int k = x <= fft_width / 2 ? x : x - fft_width;
            const double fx = static_cast<double>(k) / fft_width;
            const double g = 1.0 / (1.0 + a * (fx * fx + fy * fy)) / static_cast<double>(n);
            grid[static_cast<size_t>(y) * fft_width + x][0] *= g;
            grid[static_cast<size_t>(y) * fft_width + x][1] *= g;
        }
    }
    fftw_execute(backward.get());
    std::vector<double> out(static_cast<size_t>(rows) * width);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * fft_width + x;
            out[static_cast<size_t>(y) * width + x] = grid[at][0];
        }
    }
    std::lock_guard<std::mutex> hold(FftwPlannerLock());
    forward.reset();
    backward.reset();
    return out;
}

TEST(PhaseRetrieval, FilterStrengthAndMargin)
{
    // a = pi (12.398e-10 / 20 m) 0.1 m 250 / (5e-6 m)^2.
    const double a = PhaseFilterStrength(Parameters(250.0));
    EXPECT_NEAR(a, kPi * 6.199e-11 * 0.1 * 250.0 / 25e-12, 1e-9 * a);
    // ceil(sqrt(194.78) ln(1e6) / (2 pi)) = ceil(30.69).
    EXPECT_EQ(PhaseMarginRows(a), 31);
    EXPECT_EQ(PhaseMarginRows(1e-6), 1);
    PhasePlan plan;
    std::string error;
    ASSERT_TRUE(MakePhasePlan(Parameters(250.0), 100, plan, error)) << error;
    EXPECT_EQ(plan.margin, 31);
    EXPECT_GE(plan.fft_width, 100 + 2 * 31);
    EXPECT_EQ(plan.spectrum, plan.fft_width / 2 + 1);
}

TEST(PhaseRetrieval, LayersMatchTheFormulaOnTheWholeImageWithinTheBound)
{
    // Filter strengths 3.9, 39 and 195 square pixels; 20 rows, fewer than
    // the largest margin, so the repeated edge rows count too.
    const int rows = 20;
    const int width = 48;
    const std::vector<double> t = Projection(rows, width);
    const auto [low, high] = std::minmax_element(t.begin(), t.end());
    const double range = *high - *low;
    for (const double delta_beta : {5.0, 50.0, 250.0}) {
        PhasePlan plan;
        std::string error;
        ASSERT_TRUE(MakePhasePlan(Parameters(delta_beta), width, plan, error)) << error;
        const double a = PhaseFilterStrength(Parameters(delta_beta));
        const double bound = PhaseTruncationBound(a, plan.margin) * range;
        ASSERT_LT(bound, 0.05) << delta_beta;
        const std::vector<double> ours = Layers(plan, t, rows, 0, rows - 1);
        const std::vector<double> direct = DirectFilter(t, rows, width, a, plan.fft_width);
        double worst = 0.0;
        double change = 0.0;
        for (size_t k = 0; k < t.size(); ++k) {
            worst = std::max(worst, std::fabs(std::exp(-ours[k]) - direct[k]));
            change = std::max(change, std::fabs(direct[k] - t[k]));
        }
        EXPECT_LE(worst, bound) << "delta/beta " << delta_beta;
        // The filter does change the image, far beyond the bound.
        EXPECT_GT(change, 4.0 * bound) << "delta/beta " << delta_beta;
    }
}

TEST(PhaseRetrieval, ImagesConstantDownTheRowsAreFilteredExactly)
{
    // Every row alike: the kernel's weight beyond the margin is kept, so
    // the layers are the formula's up to rounding, and an open beam stays 1.
    const int rows = 6;
    const int width = 40;
    std::vector<double> t(static_cast<size_t>(rows) * width);
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < width; ++i) {
            t[static_cast<size_t>(r) * width + i] = i > 12 && i < 25 ? 0.4 : 1.0;
        }
    }
    const std::vector<double> open(t.size(), 1.0);
    for (const double delta_beta : {5.0, 250.0}) {
        PhasePlan plan;
        std::string error;
        ASSERT_TRUE(MakePhasePlan(Parameters(delta_beta), width, plan, error)) << error;
        const double a = PhaseFilterStrength(Parameters(delta_beta));
        const std::vector<double> ours = Layers(plan, t, rows, 0, rows - 1);
        const std::vector<double> direct = DirectFilter(t, rows, width, a, plan.fft_width);
        for (size_t k = 0; k < t.size(); ++k) {
            ASSERT_NEAR(std::exp(-ours[k]), direct[k], 1e-12) << "pixel " << k;
        }
        for (const double v : Layers(plan, open, rows, 0, rows - 1)) {
            ASSERT_LT(std::fabs(v), 1e-14);
        }
    }
}

TEST(PhaseRetrieval, StatedBoundHoldsForTheKernelsOwnTail)
{
    // The 2-D kernel of the formula on 4096 rows of 256 pixels; its part
    // beyond M rows, summed as absolute values, is what truncation can cost.
    const int period = 4096;
    const int nx = 256;
    const int columns = nx / 2 + 1;
    FftwArray<fftw_complex> g = AllocateFftw<fftw_complex>(static_cast<size_t>(period) * columns);
    FftwArray<double> h = AllocateFftw<double>(static_cast<size_t>(period) * nx);
    FftwPlan inverse;
    {
        std::lock_guard<std::mutex> hold(FftwPlannerLock());
        inverse.reset(fftw_plan_dft_c2r_2d(period, nx, g.get(), h.get(), FFTW_ESTIMATE));
    }
    for (const double a : {0.3, 4.0, 39.0, 195.0, 3000.0}) {
        for (int y = 0; y < period; ++y) {
            const double fy = static_cast<double>(y < period / 2 ? y : y - period) / period;
            for (int x = 0; x < columns; ++x) {
                const double fx = static_cast<double>(x) / nx;
                g[static_cast<size_t>(y) * columns + x][0] =
                    1.0 / (1.0 + a * (fx * fx + fy * fy)) / (static_cast<double>(period) * nx);
                g[static_cast<size_t>(y) * columns + x][1] = 0.0;
            }
        }
        fftw_execute(inverse.get());
        const int m = PhaseMarginRows(a);
        double tail = 0.0;
        for (int y = m + 1; y < period - m; ++y) {
            for (int x = 0; x < nx; ++x) {
                tail += std::fabs(h[static_cast<size_t>(y) * nx + x]);
            }
        }
        const double bound = PhaseTruncationBound(a, m);
        EXPECT_LE(tail, bound) << "a " << a;
        // Not a loose bound: the tail reaches most of it.
        EXPECT_GE(tail, 0.5 * bound) << "a " << a;
    }
    std::lock_guard<std::mutex> hold(FftwPlannerLock());
    inverse.reset();
}

TEST(PhaseRetrieval, LayerBytesDoNotDependOnTheBlockOrThread)
{
    const int rows = 30;
    const int width = 37;
    const std::vector<double> t = Projection(rows, width);
    PhasePlan plan;
    std::string error;
    ASSERT_TRUE(MakePhasePlan(Parameters(50.0), width, plan, error)) << error;
    ASSERT_LT(plan.margin, rows / 2);
    const std::vector<double> whole = Layers(plan, t, rows, 0, rows - 1);
    struct Block {
        int first;
        int last;
    };
    for (const Block b : {Block{0, 9}, Block{10, 19}, Block{20, 29}, Block{3, 3}, Block{7, 22},
                          Block{28, 29}, Block{0, 0}, Block{29, 29}}) {
        const std::vector<double> part = Layers(plan, t, rows, b.first, b.last);
        EXPECT_EQ(0, std::memcmp(part.data(), whole.data() + static_cast<size_t>(b.first) * width,
                                 part.size() * sizeof(double)))
            << "layers " << b.first << " to " << b.last;
    }
    std::vector<double> one;
    std::vector<double> two;
    std::thread a([&] { one = Layers(plan, t, rows, 0, rows - 1); });
    std::thread b([&] { two = Layers(plan, t, rows, 5, rows - 1); });
    a.join();
    b.join();
    EXPECT_EQ(0, std::memcmp(one.data(), whole.data(), whole.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(two.data(), whole.data() + 5 * width, two.size() * sizeof(double)));
}

TEST(PhaseRetrieval, RefusesBadParametersByName)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double PhaseParameters::*field;
        double value;
        const char* named;
    };
    const Case cases[] = {
        {&PhaseParameters::delta_beta, 0.0, "delta/beta"},
        {&PhaseParameters::delta_beta, -250.0, "delta/beta"},
        {&PhaseParameters::delta_beta, nan, "delta/beta"},
        {&PhaseParameters::energy_kev, 0.0, "energy"},
        {&PhaseParameters::energy_kev, -20.0, "energy"},
        {&PhaseParameters::energy_kev, inf, "energy"},
        {&PhaseParameters::distance_m, 0.0, "distance"},
        {&PhaseParameters::distance_m, nan, "distance"},
        {&PhaseParameters::pixel_size_um, -5.0, "pixel size"},
        {&PhaseParameters::pixel_size_um, inf, "pixel size"},
    };
    for (const Case& c : cases) {
        PhaseParameters p = Parameters(250.0);
        p.*c.field = c.value;
        const std::string error = CheckPhaseParameters(p);
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        PhasePlan plan;
        std::string made;
        EXPECT_FALSE(MakePhasePlan(p, 64, plan, made));
        EXPECT_EQ(made, error);
    }
    // Sound values whose filter would read more rows than any run allows.
    PhaseParameters wide = Parameters(250.0);
    wide.distance_m = 1e4;
    EXPECT_NE(CheckPhaseParameters(wide).find("more than 1024"), std::string::npos);
    wide.pixel_size_um = 1e-300;
    EXPECT_NE(CheckPhaseParameters(wide).find("more than 1024"), std::string::npos);
    EXPECT_EQ(CheckPhaseParameters(Parameters(250.0)), "");
}

}  // namespace
