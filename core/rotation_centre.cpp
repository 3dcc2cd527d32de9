#include "rotation_centre.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "image_row.h"
#include "store_projection.h"
#include "resources.h"

namespace {

// ln((later - dark) / (earlier - dark)) per pixel; differences are exact
// integers, and zero or negative ones give the IEEE infinities and NaNs.
void BuildProfile(double* profile, const uint16_t* earlier, const uint16_t* later,
                  const uint16_t* dark, int w, bool signed_pixels)
{
    for (int i = 0; i < w; ++i) {
        const int32_t d = PixelValue(signed_pixels, dark, i);
        const double num = static_cast<double>(PixelValue(signed_pixels, later, i) - d);
        const double den = static_cast<double>(PixelValue(signed_pixels, earlier, i) - d);
        profile[i] = std::log(num / den);
    }
}

}  // namespace

double MirrorRms(const double* start_profile, const double* end_profile, int a, int b, int n,
                 int d)
{
    if (n <= 0) {
        return std::sqrt(0.0 / static_cast<double>(d));
    }
    // Four running sums: the order of the additions is free, and independent
    // sums keep the loop from waiting on each addition.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const double* p = start_profile + a;
    const double* q = end_profile + b;
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const double e0 = p[j] - q[-j];
        const double e1 = p[j + 1] - q[-j - 1];
        const double e2 = p[j + 2] - q[-j - 2];
        const double e3 = p[j + 3] - q[-j - 3];
        s0 += e0 * e0;
        s1 += e1 * e1;
        s2 += e2 * e2;
        s3 += e3 * e3;
    }
    for (; j < n; ++j) {
        const double e = p[j] - q[-j];
        s0 += e * e;
    }
    const double s = (s0 + s1) + (s2 + s3);
    return std::sqrt(s / static_cast<double>(d));
}

double SearchCentre(const double* start_profile, const double* end_profile, int w)
{
    double best_rms = MirrorRms(start_profile, end_profile, 0, w - 1, w, w);
    int best_shift = 0;
    const int half = w / 2;
    for (int s = 1; s <= half; ++s) {
        // Strict comparisons: a NaN never wins, and of equal values the
        // earlier stays, so +s wins over -s.
        double r = MirrorRms(start_profile, end_profile, s, w - 1, w - 1 - s, w - s);
        if (r < best_rms) {
            best_rms = r;
            best_shift = s;
        }
        r = MirrorRms(start_profile, end_profile, 0, w - 1 - s, w - 1 - s, w - s);
        if (r < best_rms) {
            best_rms = r;
            best_shift = -s;
        }
    }
    return (w + best_shift - 1) * 0.5;
}

double EstimateRotationCentre(RunState& run)
{
    const Edition& ed = *run.edition;
    const int total = run.catalog.total;
    if (total < 2) {
        std::fprintf(stderr, "No centre estimate: total %d leaves no images total-1 and total\n",
                     total);
        return -1;
    }
    auto rows = std::make_unique<uint16_t[]>(4 * static_cast<size_t>(kMaxWidth));
    uint16_t* p1 = rows.get();
    uint16_t* p2 = p1 + kMaxWidth;
    uint16_t* q1 = p2 + kMaxWidth;
    uint16_t* q2 = q1 + kMaxWidth;
    const int numbers[4] = {1, 2, total - 1, total};
    uint16_t* targets[4] = {p1, p2, q1, q2};
    HiPic_Header header{};
    for (int i = 0; i < 4; ++i) {
        const int result = ReadSeriesRow(run, numbers[i], targets[i], header, run.layer);
        if (result != 0) {
            // sinoblock cannot go on without image 1; otherwise the centre is -1.
            if (i == 0 && ed.id == EditionId::kBlock) {
                EndRunOnReadFailure(result, "");
            }
            std::printf("something wrong -- return value is %d", result);
            return -1;
        }
    }

    const int w = run.width;
    const size_t count = static_cast<size_t>(w);
    HeapArray<double> start_profile(
        static_cast<double*>(AllocateOrReport("the start profile", count, sizeof(double))));
    HeapArray<double> end_profile(
        static_cast<double*>(AllocateOrReport("the end profile", count, sizeof(double))));
    if (w > 0 && (!start_profile || !end_profile)) {
        return -1;
    }
    BuildProfile(start_profile.get(), p1, p2, run.dark_row, w, ed.signed_pixels);
    BuildProfile(end_profile.get(), q1, q2, run.dark_row, w, ed.signed_pixels);
    return SearchCentre(start_profile.get(), end_profile.get(), w);
}
