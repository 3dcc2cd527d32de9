#include "recon/zingers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace {

// The median absolute departure of one of n Gaussian values from their
// median, in standard deviations (measured on 4 million draws), for n = 3
// and 5; and that of a value from the mean of two others, 0.6745 sqrt(1.5).
// The noise is a median departure over its own.
constexpr double kMedianDeparture3 = 0.3142;
constexpr double kMedianDeparture5 = 0.4905;
constexpr double kMedianCurvature = 0.8261;

// Departures gathered for a noise, and columns sampled for a row's offset:
// the estimates need no more, and their medians are a good part of the time
// (with half as many, a few noise values of a spot-free scan pass for
// spots). Neighbouring columns share their noise by pairs.
constexpr int kNoiseSamples = 256;
constexpr int kOffsetSamples = 128;
constexpr int kNoisePair = 2;
// Columns of the open-beam rows that share one noise.
constexpr int kNoiseBlock = 32;

inline double Median3(double a, double b, double c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Of the four a..d, the lowest and the highest cannot be the median of five.
inline double Median5(double a, double b, double c, double d, double e)
{
    const double low = std::max(std::min(a, b), std::min(c, d));
    const double high = std::min(std::max(a, b), std::max(c, d));
    return Median3(e, low, high);
}

// The median of n values (reordered); 0 without one.
double MedianOf(double* values, size_t n)
{
    if (n == 0) {
        return 0.0;
    }
    double* middle = values + n / 2;
    std::nth_element(values, middle, values + n);
    return *middle;
}

// ---------------------------------------------------------------------------
// Shots. A shot's value is compared with the median of the shots centred on
// it: five inside, three next to the first and last shot, and at the first
// and last shot themselves the median of the value, its neighbour and the
// line through the next two (a window that is not centred would take the
// slope of a moving edge for a spot), those two cleaned first. The shots
// are taken in order, so a window holds those before its centre cleaned:
// a spot does not count twice. (Windows of three on either side instead,
// which a value beside an edge that steps by more than the limit from one
// shot to the next passes, let two spots up to two shots apart in one
// column hide each other: on makescan's scans with 5 spots per image, 71
// spot pixels of 10599 stayed, against none.)
//
// A row corrected by its own baseline moves as a whole when a spot falls
// where the baseline is measured. Every row's offset from its medians is
// measured first, and the shots of a window are compared without theirs:
// else the moved row would break the monotonic runs of its neighbours'
// windows, and its own values would all pass for spots.

enum class ShotWindow { kFive, kThree, kEnd };

ShotWindow WindowOf(int r, int shots)
{
    if (r >= 2 && r + 2 < shots) {
        return ShotWindow::kFive;
    }
    return r >= 1 && r + 1 < shots ? ShotWindow::kThree : ShotWindow::kEnd;
}

// A shot's window: its rows `at` and their offsets `off`, centred on index
// 2; at the ends index 2 is the shot, 3 its neighbour and 4 the next one.
struct Window {
    const double* at[5] = {};
    double off[5] = {};
};

// A shot's replacement (`median`) and how far it stands out from it
// (`margin`).
struct Departure {
    double median;
    double margin;
};

template <ShotWindow kWindow>
inline Departure ShotDeparture(const Window& w, int i)
{
    auto value = [&w, i](int j) { return w.at[j][i] - w.off[j]; };
    const double v = value(2);
    if constexpr (kWindow == ShotWindow::kFive) {
        const double m = Median5(value(0), value(1), value(3), value(4), v);
        return {m, v - m};
    } else if constexpr (kWindow == ShotWindow::kThree) {
        const double m = Median3(value(1), v, value(3));
        return {m, v - m};
    } else {
        const double m = Median3(v, value(3), 2.0 * value(3) - value(4));
        return {m, v - m};
    }
}

// Shot r's window, each row from `row_of(shot)`, with the offsets known
// (none before they are measured).
template <typename RowOf>
Window WindowAt(int r, int shots, RowOf row_of, const std::vector<double>& offsets)
{
    Window w;
    auto put = [&](int j, int k) {
        w.at[j] = row_of(k);
        w.off[j] = offsets.empty() ? 0.0 : offsets[static_cast<size_t>(k)];
    };
    const ShotWindow window = WindowOf(r, shots);
    if (window == ShotWindow::kEnd) {
        const int step = r == 0 ? 1 : -1;
        for (int j = 0; j < 3; ++j) {
            put(2 + j, r + j * step);
        }
        return w;
    }
    const int reach = window == ShotWindow::kFive ? 2 : 1;
    for (int j = -reach; j <= reach; ++j) {
        put(2 + j, r + j);
    }
    return w;
}

template <ShotWindow kWindow>
void RowDeparturesOf(const Window& w, int first, int step, int width, double* medians,
                     double* margins)
{
    for (int i = first, n = 0; i < width; i += step, ++n) {
        const Departure d = ShotDeparture<kWindow>(w, i);
        medians[n] = d.median;
        margins[n] = d.margin;
    }
}

// The window's departures of columns first, first + step, ... into
// `medians` and `margins`.
void RowDepartures(ShotWindow window, const Window& w, int first, int step, int width,
                   double* medians, double* margins)
{
    switch (window) {
    case ShotWindow::kFive:
        RowDeparturesOf<ShotWindow::kFive>(w, first, step, width, medians, margins);
        break;
    case ShotWindow::kThree:
        RowDeparturesOf<ShotWindow::kThree>(w, first, step, width, medians, margins);
        break;
    case ShotWindow::kEnd:
        RowDeparturesOf<ShotWindow::kEnd>(w, first, step, width, medians, margins);
        break;
    }
}

// Every row's offset: the median departure from its window's medians of
// evenly spaced columns, the sinogram as it came.
void RowOffsets(const double* rows, int shots, int width, ZingerWork& work)
{
    const size_t w = static_cast<size_t>(width);
    const int step = std::max(1, width / kOffsetSamples);
    auto row_of = [&](int k) { return rows + static_cast<size_t>(k) * w; };
    work.offsets.clear();
    std::vector<double> none;
    std::vector<double>& offsets = work.offsets;
    offsets.resize(static_cast<size_t>(shots));
    for (int r = 0; r < shots; ++r) {
        const Window window = WindowAt(r, shots, row_of, none);
        RowDepartures(WindowOf(r, shots), window, 0, step, width, work.medians.data(),
                      work.margins.data());
        size_t n = 0;
        for (int i = 0, j = 0; i < width; i += step, ++j) {
            const double d = window.at[2][i] - work.medians[static_cast<size_t>(j)];
            if (std::fabs(d) <= DBL_MAX) {
                work.medians[n++] = d;
            }
        }
        offsets[static_cast<size_t>(r)] = MedianOf(work.medians.data(), n);
    }
}

// Replaces the spots of one row (its medians moved by the row's offset);
// returns their count. Spots are rare: the branch is almost never taken.
long long ReplaceInRow(double* row, const double* medians, const double* margins, double offset,
                       const double* limit, int width)
{
    long long replaced = 0;
    for (int i = 0; i < width; ++i) {
        const double m = medians[i] + offset;
        // A NaN or an infinity is never a spot nor a replacement; a column
        // without noise (limit infinite) has none.
        if (std::fabs(margins[i]) > limit[i] && std::fabs(row[i] - m) <= DBL_MAX) {
            row[i] = m;
            ++replaced;
        }
    }
    return replaced;
}

// Shot r's spots, `window` its window's rows (the row itself among them).
long long CleanRow(int r, int shots, double* row, const Window& window, int width,
                   ZingerWork& work)
{
    RowDepartures(WindowOf(r, shots), window, 0, 1, width, work.medians.data(),
                  work.margins.data());
    return ReplaceInRow(row, work.medians.data(), work.margins.data(),
                        work.offsets[static_cast<size_t>(r)], work.noise.data(), width);
}

// The noise of every column: the median departure of evenly spaced shots
// from the mean of their two neighbours (a slope, such as an edge moving
// steadily across the column, cancels there; the few turns of the object's
// traces, moved rows and the spots are outvoted), over what it is for unit
// Gaussian noise; a pair of neighbouring columns shares its departures. The
// sinogram is not changed yet.
void ColumnNoise(const double* rows, int shots, int width, ZingerWork& work)
{
    const size_t w = static_cast<size_t>(width);
    const int pairs = (width + kNoisePair - 1) / kNoisePair;
    const int inner = shots - 2;
    const int step = std::max(1, inner / (kNoiseSamples / kNoisePair));
    const int samples = kNoisePair * ((inner + step - 1) / step);
    work.samples.resize(static_cast<size_t>(pairs) * static_cast<size_t>(samples));
    work.filled.assign(static_cast<size_t>(pairs), 0);
    for (int r = 1; r + 1 < shots; r += step) {
        const double* before = rows + static_cast<size_t>(r - 1) * w;
        const double* row = before + w;
        const double* after = row + w;
        for (int i = 0; i < width; ++i) {
            const double d = std::fabs(row[i] - 0.5 * (before[i] + after[i]));
            const int pair = i / kNoisePair;
            if (d <= DBL_MAX) {
                work.samples[static_cast<size_t>(pair) * samples + work.filled[pair]++] = d;
            }
        }
    }
    work.noise.resize(w);
    for (int pair = 0; pair < pairs; ++pair) {
        const double median = MedianOf(work.samples.data() + static_cast<size_t>(pair) * samples,
                                       static_cast<size_t>(work.filled[pair]));
        for (int i = pair * kNoisePair; i < std::min(width, (pair + 1) * kNoisePair); ++i) {
            work.noise[i] = median / kMedianCurvature;
        }
    }
}

}  // namespace

long long RemoveShotZingers(double* rows, int shots, int width, double threshold,
                            ZingerWork& work)
{
    if (shots < 3 || width <= 0) {
        return 0;
    }
    const size_t w = static_cast<size_t>(width);
    work.medians.resize(w);
    work.margins.resize(w);
    ColumnNoise(rows, shots, width, work);
    for (double& noise : work.noise) {
        noise = noise > 0.0 ? threshold * noise : INFINITY;
    }
    RowOffsets(rows, shots, width, work);
    // The shots before a window's centre are compared as cleaned already; the
    // first and the last shot last, against their neighbours cleaned: their
    // window leans on two of them.
    auto row_of = [&](int k) -> const double* { return rows + static_cast<size_t>(k) * w; };
    long long replaced = 0;
    for (int r = 1; r + 1 < shots; ++r) {
        replaced += CleanRow(r, shots, rows + static_cast<size_t>(r) * w,
                             WindowAt(r, shots, row_of, work.offsets), width, work);
    }
    for (const int r : {0, shots - 1}) {
        replaced += CleanRow(r, shots, rows + static_cast<size_t>(r) * w,
                             WindowAt(r, shots, row_of, work.offsets), width, work);
    }
    return replaced;
}

// ---------------------------------------------------------------------------
// Open-beam images.

namespace {

double PixelOf(const uint16_t* row, int i, bool signed_pixels)
{
    return signed_pixels ? static_cast<double>(static_cast<int16_t>(row[i]))
                         : static_cast<double>(row[i]);
}

// A median back into the pixel's range as a whole count.
uint16_t CountOf(double value, bool signed_pixels)
{
    const double low = signed_pixels ? -32768.0 : 0.0;
    const double high = signed_pixels ? 32767.0 : 65535.0;
    const double v = std::clamp(std::floor(value + 0.5), low, high);
    return signed_pixels ? static_cast<uint16_t>(static_cast<int16_t>(v))
                         : static_cast<uint16_t>(v);
}

// The mean of every image's row, for the scale between images.
void ImageLevels(const uint16_t* rows, int images, int width, bool signed_pixels,
                 std::vector<double>& levels)
{
    levels.assign(static_cast<size_t>(images), 0.0);
    for (int k = 0; k < images; ++k) {
        const uint16_t* row = rows + static_cast<size_t>(k) * width;
        double sum = 0.0;
        for (int i = 0; i < width; ++i) {
            sum += PixelOf(row, i, signed_pixels);
        }
        levels[k] = sum / width;
    }
}

// The scale that brings image k's row to image j's level: 1 unless both
// levels are positive.
double ScaleTo(const std::vector<double>& levels, int j, int k)
{
    return levels[j] > 0.0 && levels[k] > 0.0 ? levels[j] / levels[k] : 1.0;
}

// The median of every pixel over its window of images (`span` of them, moved
// inside the series at its ends), each image scaled to the pixel's own.
void OpenBeamMedians(const uint16_t* rows, int images, int width, bool signed_pixels, int span,
                     ZingerWork& work)
{
    const size_t w = static_cast<size_t>(width);
    work.medians.resize(w * static_cast<size_t>(images));
    double value[5];
    double scale[5];
    for (int j = 0; j < images; ++j) {
        const int first = std::clamp(j - span / 2, 0, images - span);
        for (int t = 0; t < span; ++t) {
            scale[t] = ScaleTo(work.levels, j, first + t);
        }
        double* median = work.medians.data() + static_cast<size_t>(j) * w;
        for (int i = 0; i < width; ++i) {
            for (int t = 0; t < span; ++t) {
                value[t] = PixelOf(rows + static_cast<size_t>(first + t) * w, i, signed_pixels) *
                           scale[t];
            }
            median[i] = span == 5 ? Median5(value[0], value[1], value[2], value[3], value[4])
                                  : Median3(value[0], value[1], value[2]);
        }
    }
}

}  // namespace

long long RemoveOpenBeamZingers(uint16_t* rows, int images, int width, bool signed_pixels,
                                double threshold, ZingerWork& work)
{
    if (images < 3 || width <= 0) {
        return 0;
    }
    const int span = images >= 5 ? 5 : 3;
    const size_t w = static_cast<size_t>(width);
    ImageLevels(rows, images, width, signed_pixels, work.levels);
    OpenBeamMedians(rows, images, width, signed_pixels, span, work);
    // The noise of each block of columns over every image, then its spots.
    long long replaced = 0;
    for (int start = 0; start < width; start += kNoiseBlock) {
        const int end = std::min(width, start + kNoiseBlock);
        work.samples.clear();
        for (int j = 0; j < images; ++j) {
            const uint16_t* row = rows + static_cast<size_t>(j) * w;
            const double* median = work.medians.data() + static_cast<size_t>(j) * w;
            for (int i = start; i < end; ++i) {
                work.samples.push_back(std::fabs(PixelOf(row, i, signed_pixels) - median[i]));
            }
        }
        const double limit =
            threshold * MedianOf(work.samples.data(), work.samples.size()) /
            (span == 5 ? kMedianDeparture5 : kMedianDeparture3);
        if (!(limit > 0.0)) {
            continue;
        }
        for (int j = 0; j < images; ++j) {
            uint16_t* row = rows + static_cast<size_t>(j) * w;
            const double* median = work.medians.data() + static_cast<size_t>(j) * w;
            for (int i = start; i < end; ++i) {
                if (std::fabs(PixelOf(row, i, signed_pixels) - median[i]) > limit) {
                    const uint16_t count = CountOf(median[i], signed_pixels);
                    replaced += count != row[i];
                    row[i] = count;
                }
            }
        }
    }
    return replaced;
}
