#include "recon/rings/stripe_dead.h"

#include <algorithm>
#include <cmath>

#include "recon/rings/column_fill.h"
#include "recon/rings/column_median.h"
#include "recon/rings/stripe_detect.h"

namespace {

// Departures are judged as ratios to the neighbours' (1: the same): ratios
// within this of the ordinary ones never make a column dead.
constexpr double kLeastRise = 1e-3;

// Terms of a column's departure count at most this many times their mean.
constexpr double kDeadClip = 3.0;

// Adds |value - the mean of the kDeadSmoothShots shots about it| of every
// value of `rows`, at most cap[j] in column j, into total[j] (the shots
// mirrored at both ends). `sums` is scratch. Whole rows at a time: the
// columns' running sums move along together. Every column's arithmetic is
// its own, so the plain and the AVX2 build of the loops give the same bytes.
inline __attribute__((always_inline)) void AddDeparturesOf(const double* __restrict rows,
                                                           int shots, int width,
                                                           const double* __restrict cap,
                                                           double* __restrict sums,
                                                           double* __restrict total)
{
    const int half = kDeadSmoothShots / 2;
    auto row = [&](long long k) {
        return rows + static_cast<size_t>(MirrorIndex(k, shots)) * width;
    };
    for (int j = 0; j < width; ++j) {
        sums[j] = 0.0;
    }
    for (int t = -half; t <= half; ++t) {
        const double* r = row(t);
        for (int j = 0; j < width; ++j) {
            sums[j] += r[j];
        }
    }
    for (int k = 0; k < shots; ++k) {
        if (k > 0) {
            const double* entering = row(static_cast<long long>(k) + half);
            const double* leaving = row(static_cast<long long>(k) - 1 - half);
            for (int j = 0; j < width; ++j) {
                sums[j] += entering[j] - leaving[j];
            }
        }
        const double* r = rows + static_cast<size_t>(k) * width;
        for (int j = 0; j < width; ++j) {
            const double term = std::fabs(r[j] - sums[j] / kDeadSmoothShots);
            total[j] += std::min(term, cap[j]);
        }
    }
}

void AddDeparturesPlain(const double* rows, int shots, int width, const double* cap,
                        double* sums, double* total)
{
    AddDeparturesOf(rows, shots, width, cap, sums, total);
}

__attribute__((target("avx2"))) void AddDeparturesAvx2(const double* rows, int shots, int width,
                                                       const double* cap, double* sums,
                                                       double* total)
{
    AddDeparturesOf(rows, shots, width, cap, sums, total);
}

// departure[j]: the mean over the shots of |value - the mean of the
// kDeadSmoothShots shots about it| in column j, each term at most kDeadClip
// times the plain mean of the terms. It measures the column's own noise;
// clipped, the few shots where an edge of the object crosses the column
// weigh little (a median would do the same at several times the cost).
// False, with `departure` all 0 (no column stands out), when a plain sum is
// not finite (a NaN or infinite value in its column, or sums beyond the
// largest double: then even once the non-finite columns are filled).
bool Departure(const double* rows, int shots, int width, RingWorkspace& workspace,
               std::vector<double>& departure)
{
    auto* add = UseAvx2(workspace) ? AddDeparturesAvx2 : AddDeparturesPlain;
    std::vector<double>& cap = workspace.right_offset;
    std::vector<double>& plain = workspace.left_offset;
    std::vector<double>& sums = workspace.scratch;
    cap.assign(static_cast<size_t>(width), INFINITY);
    plain.assign(static_cast<size_t>(width), 0.0);
    sums.resize(static_cast<size_t>(width));
    departure.assign(static_cast<size_t>(width), 0.0);
    add(rows, shots, width, cap.data(), sums.data(), plain.data());
    for (int j = 0; j < width; ++j) {
        if (!std::isfinite(plain[static_cast<size_t>(j)])) {
            return false;
        }
        cap[static_cast<size_t>(j)] = kDeadClip * plain[static_cast<size_t>(j)] / shots;
    }
    add(rows, shots, width, cap.data(), sums.data(), departure.data());
    for (double& d : departure) {
        d /= shots;
    }
    return true;
}

// How much more or less than its neighbours on one side a column departs:
// its ratio to theirs less 1; 0 where they do not depart at all (noise-free
// data) or there are none.
double BeyondSide(double departure, double side)
{
    return side > 0.0 ? departure / side - 1.0 : 0.0;
}

// Columns already marked in workspace.marks (width entries: the non-finite
// ones, filled) are left out of the judgement and of their neighbours'
// median; the columns found here are added to the marks and filled, their
// count returned. `departure` holds the columns' Departure.
int FillDeadColumns(double* rows, int shots, int width, double threshold, int window,
                    RingWorkspace& workspace, std::vector<double>& departure)
{
    std::vector<unsigned char>& marks = workspace.marks;
    for (int j = 0; j < width; ++j) {
        if (marks[static_cast<size_t>(j)] != 0) {
            departure[static_cast<size_t>(j)] = std::nan("");  // filled: says nothing
        }
    }
    const int half = std::max(window / 2, 1);
    // One pass gives both sides: the right side of column j is the left
    // side of column j + half + 1.
    std::vector<double>& sides = workspace.right_offset;
    sides.resize(static_cast<size_t>(width + half + 1));
    MedianOfSpan(departure.data(), width, -half, half, sides.data(), workspace.window,
                 width + half + 1);
    const double* right = sides.data() + half + 1;
    std::vector<double>& left = workspace.left_offset;
    left.resize(static_cast<size_t>(width));
    // Each column's departure becomes what it stands out by, and its left
    // side's median the mean of how far it lies from the two sides, whose
    // spread it is judged against (stripe_detect.h).
    for (int j = 0; j < width; ++j) {
        double& d = departure[static_cast<size_t>(j)];
        double& l = left[static_cast<size_t>(j)];
        if (std::isfinite(d)) {
            const double from_left = BeyondSide(d, sides[static_cast<size_t>(j)]);
            const double from_right = BeyondSide(d, right[j]);
            l = 0.5 * (from_left + from_right);
            d = StandsOut(from_left, from_right);
        } else {
            l = d;
        }
    }
    const auto before = std::count(marks.begin(), marks.end(), 1);
    const OutlierLimits limits =
        FindLimits(left.data(), width, threshold, kLeastRise, workspace.scratch);
    MarkBeyond(departure.data(), width, limits, marks.data());
    const auto found = std::count(marks.begin(), marks.end(), 1) - before;
    if (found > 0) {
        FillMarkedColumns(rows, shots, width, marks);
    }
    return static_cast<int>(found);
}

}  // namespace

FilledColumns FillNonFiniteAndDeadColumns(double* rows, int shots, int width, double threshold,
                                          int window, RingWorkspace& workspace)
{
    FilledColumns filled;
    std::vector<double>& departure = workspace.statistic;
    workspace.marks.assign(static_cast<size_t>(width), 0);
    if (!Departure(rows, shots, width, workspace, departure)) {
        filled.nonfinite = FillNonFiniteColumns(rows, shots, width, workspace.marks,
                                                UseAvx2(workspace));
        Departure(rows, shots, width, workspace, departure);
    }
    filled.dead = FillDeadColumns(rows, shots, width, threshold, window, workspace, departure);
    return filled;
}

int RemoveDeadStripes(double* rows, int shots, int width, double threshold, int window,
                      RingWorkspace& workspace)
{
    if (shots <= 0 || width <= 0) {
        return 0;
    }
    const FilledColumns filled =
        FillNonFiniteAndDeadColumns(rows, shots, width, threshold, window, workspace);
    return filled.nonfinite + filled.dead;
}
