#include "core/rotation_centre.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <emmintrin.h>

#include "core/failure_advice.h"
#include "core/image_row.h"
#include "core/resources.h"
#include "core/store_projection.h"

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

// The sums of MirrorRms are four running sums s0..s3, term j going to sum
// j mod 4 and the last n mod 4 terms to s0, added as (s0 + s1) + (s2 + s3).
// The search keeps {s0, s1} and {s2, s3} in two SSE2 registers: lane by lane
// the same subtractions, products and additions in the same order as the
// scalars, so every sum, and with it the chosen shift, is the same to the bit.
double FinishSums(__m128d s01, __m128d s23, const double* p, const double* q, int rest)
{
    double s0 = _mm_cvtsd_f64(s01);
    for (int j = 0; j < rest; ++j) {
        const double e = p[j] - q[j];
        s0 += e * e;
    }
    const double s1 = _mm_cvtsd_f64(_mm_unpackhi_pd(s01, s01));
    const double s2 = _mm_cvtsd_f64(s23);
    const double s3 = _mm_cvtsd_f64(_mm_unpackhi_pd(s23, s23));
    return (s0 + s1) + (s2 + s3);
}

// The sums of shifts +s and -s together, for j < n: start[s + j] against
// rev[j], and start[j] against rev[s + j] (at s = 0 both are the start value). Four independent chains of
// additions keep the adder busy where one pair of them would wait on itself.
void SumSquaresOfShift(const double* start, const double* rev, int s, int n, double& plus,
                       double& minus)
{
    const double* p1 = start + s;
    const double* q2 = rev + s;
    __m128d a01 = _mm_setzero_pd();
    __m128d a23 = _mm_setzero_pd();
    __m128d b01 = _mm_setzero_pd();
    __m128d b23 = _mm_setzero_pd();
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128d e01 = _mm_sub_pd(_mm_loadu_pd(p1 + j), _mm_loadu_pd(rev + j));
        const __m128d e23 = _mm_sub_pd(_mm_loadu_pd(p1 + j + 2), _mm_loadu_pd(rev + j + 2));
        const __m128d f01 = _mm_sub_pd(_mm_loadu_pd(start + j), _mm_loadu_pd(q2 + j));
        const __m128d f23 = _mm_sub_pd(_mm_loadu_pd(start + j + 2), _mm_loadu_pd(q2 + j + 2));
        a01 = _mm_add_pd(a01, _mm_mul_pd(e01, e01));
        a23 = _mm_add_pd(a23, _mm_mul_pd(e23, e23));
        b01 = _mm_add_pd(b01, _mm_mul_pd(f01, f01));
        b23 = _mm_add_pd(b23, _mm_mul_pd(f23, f23));
    }
    plus = FinishSums(a01, a23, p1 + j, rev + j, n - j);
    minus = FinishSums(b01, b23, start + j, q2 + j, n - j);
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
    if (w <= 0) {
        return (w - 1) * 0.5;  // no pair and no shift: the start value cannot be beaten
    }
    // end_profile reversed once, so that every comparison reads two forward
    // streams: end_profile[w - 1 - i] is rev[i], and MirrorRms's pairs
    // start[a + j], end[b - j] become start[a + j], rev[w - 1 - b + j].
    HeapArray<double> rev_storage(static_cast<double*>(
        AllocateOrReport("the reversed end profile", static_cast<size_t>(w), sizeof(double))));
    if (!rev_storage) {
        return -1;
    }
    double* rev = rev_storage.get();
    for (int i = 0; i < w; ++i) {
        rev[i] = end_profile[w - 1 - i];
    }
    double start_sum = 0.0;
    double same_sum = 0.0;
    SumSquaresOfShift(start_profile, rev, 0, w, start_sum, same_sum);
    double best_rms = std::sqrt(start_sum / static_cast<double>(w));
    int best_shift = 0;
    const int half = w / 2;
    for (int s = 1; s <= half; ++s) {
        // MirrorRms(s, w - 1, w - 1 - s, w - s) and MirrorRms(0, w - 1 - s, w - 1 - s, w - s).
        double plus = 0.0;
        double minus = 0.0;
        SumSquaresOfShift(start_profile, rev, s, w - 1 - s, plus, minus);
        const double d = static_cast<double>(w - s);
        // Strict comparisons: a NaN never wins, and of equal values the
        // earlier stays, so +s wins over -s.
        double r = std::sqrt(plus / d);
        if (r < best_rms) {
            best_rms = r;
            best_shift = s;
        }
        r = std::sqrt(minus / d);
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
    HeapArray<uint16_t> rows(static_cast<uint16_t*>(AllocateOrReport(
        "the rows of the centre estimate", 4 * static_cast<size_t>(kMaxWidth), sizeof(uint16_t))));
    if (!rows) {
        return -1;
    }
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
                EndRunOnReadFailure(run, result, "", CentreFailureAdvice(run, numbers[i], i, true));
            }
            std::printf("something wrong -- return value is %d", result);
            SayAdvice(CentreFailureAdvice(run, numbers[i], i, false));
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
