#include "stripe_dead.h"

#include <algorithm>
#include <cmath>

#include "column_fill.h"
#include "column_median.h"
#include "sorted_columns.h"
#include "stripe_detect.h"

namespace {

// Departures are judged as ratios to the neighbours' (1: the same): ratios
// within this of the ordinary ones never make a column dead.
constexpr double kLeastRise = 1e-3;

// Terms of a column's departure count at most this many times their mean.
constexpr double kDeadClip = 3.0;

// departure[j]: the mean over the shots of |value - the mean of the
// kDeadSmoothShots shots about it| in column j (the shots mirrored at both
// ends), each term at most kDeadClip times the plain mean of the terms. It
// measures the column's own noise; clipped, the few shots where an edge of
// the object crosses the column weigh little (a median would do the same at
// several times the cost).
void Departure(const double* rows, int shots, int width, RingWorkspace& workspace,
               std::vector<double>& departure)
{
    const int half = kDeadSmoothShots / 2;
    departure.resize(static_cast<size_t>(width));
    workspace.block.resize(static_cast<size_t>(kBlockColumns) * shots);
    std::vector<double>& padded = workspace.window;
    padded.resize(static_cast<size_t>(shots) + 2 * half);
    workspace.scratch.resize(static_cast<size_t>(shots));
    for (int j0 = 0; j0 < width; j0 += kBlockColumns) {
        const int columns = std::min(kBlockColumns, width - j0);
        CopyColumns(rows, shots, width, j0, columns, workspace.block.data());
        for (int c = 0; c < columns; ++c) {
            const double* x = workspace.block.data() + static_cast<size_t>(c) * shots;
            std::copy(x, x + shots, padded.begin() + half);
            for (int t = 1; t <= half; ++t) {
                padded[static_cast<size_t>(half - t)] = x[MirrorIndex(-t, shots)];
                padded[static_cast<size_t>(half + shots - 1 + t)] =
                    x[MirrorIndex(static_cast<long long>(shots) - 1 + t, shots)];
            }
            double sum = 0.0;
            for (int t = 0; t < kDeadSmoothShots; ++t) {
                sum += padded[static_cast<size_t>(t)];
            }
            double plain = 0.0;
            for (int k = 0; k < shots; ++k) {
                if (k > 0) {
                    // The window about shot k: padded[k, k + 2 half].
                    sum += padded[static_cast<size_t>(k + 2 * half)] -
                           padded[static_cast<size_t>(k - 1)];
                }
                const double term = std::fabs(x[k] - sum / kDeadSmoothShots);
                workspace.scratch[static_cast<size_t>(k)] = term;
                plain += term;
            }
            const double cap = kDeadClip * plain / shots;
            double clipped = 0.0;
            for (int k = 0; k < shots; ++k) {
                clipped += std::min(workspace.scratch[static_cast<size_t>(k)], cap);
            }
            departure[static_cast<size_t>(j0 + c)] = clipped / shots;
        }
    }
}

// How much more or less than its neighbours on one side a column departs:
// its ratio to theirs less 1; 0 where they do not depart at all (noise-free
// data) or there are none.
double BeyondSide(double departure, double side)
{
    return side > 0.0 ? departure / side - 1.0 : 0.0;
}

}  // namespace

int FillDeadColumns(double* rows, int shots, int width, double threshold, int window,
                    RingWorkspace& workspace)
{
    std::vector<double>& departure = workspace.statistic;
    Departure(rows, shots, width, workspace, departure);
    std::vector<unsigned char>& marks = workspace.marks;
    marks.resize(static_cast<size_t>(width), 0);
    for (int j = 0; j < width; ++j) {
        if (marks[static_cast<size_t>(j)] != 0) {
            departure[static_cast<size_t>(j)] = std::nan("");  // filled: says nothing
        }
    }
    const int half = std::max(window / 2, 1);
    std::vector<double>& left = workspace.left_offset;
    std::vector<double>& right = workspace.right_offset;
    left.resize(static_cast<size_t>(width));
    right.resize(static_cast<size_t>(width));
    MedianOfSpan(departure.data(), width, -half, half, left.data(), workspace.window);
    MedianOfSpan(departure.data(), width, 1, half, right.data(), workspace.window);
    // Each column's departure becomes what it stands out by, and its left
    // side's median the mean of how far it lies from the two sides, whose
    // spread it is judged against (stripe_detect.h).
    for (int j = 0; j < width; ++j) {
        double& d = departure[static_cast<size_t>(j)];
        double& l = left[static_cast<size_t>(j)];
        if (std::isfinite(d)) {
            const double from_left = BeyondSide(d, l);
            const double from_right = BeyondSide(d, right[static_cast<size_t>(j)]);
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

int RemoveDeadStripes(double* rows, int shots, int width, double threshold, int window,
                      RingWorkspace& workspace)
{
    if (shots <= 0 || width <= 0) {
        return 0;
    }
    const int nonfinite = FillNonFiniteColumns(rows, shots, width, workspace.marks);
    return nonfinite + FillDeadColumns(rows, shots, width, threshold, window, workspace);
}
