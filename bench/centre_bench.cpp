// The centre search (SearchCentre, MirrorRms) at three widths, against a
// reference pass of as many multiply-adds over the same two profiles.
//
// Before the benchmarks run, the search is checked against the plain scalar
// search on random profiles, whole-numbered ones (exact sums, ties) included:
// any difference in the chosen centre ends the program.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/rotation_centre.h"

namespace {

// The search as first written, one MirrorRms call per candidate: the
// baseline of the table and of the check.
double PlainSearchCentre(const double* start_profile, const double* end_profile, int w)
{
    double best_rms = MirrorRms(start_profile, end_profile, 0, w - 1, w, w);
    int best_shift = 0;
    const int half = w / 2;
    for (int s = 1; s <= half; ++s) {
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

struct Lcg {
    uint64_t x;
    uint32_t Next()
    {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(x >> 33);
    }
    double Real() { return static_cast<double>(Next()) / 2147483648.0 - 1.0; }
};

// Profiles like a scan's: a smooth mirrored bump at shift `shift`, plus noise.
void MakeProfiles(int w, int shift, uint64_t seed, std::vector<double>& start,
                  std::vector<double>& end)
{
    Lcg g{seed};
    start.assign(static_cast<size_t>(w), 0.0);
    end.assign(static_cast<size_t>(w), 0.0);
    for (int i = 0; i < w; ++i) {
        const double x = (i - 0.4 * w) / (0.2 * w + 1.0);
        start[i] = std::exp(-x * x) + 0.01 * g.Real();
    }
    for (int i = 0; i < w; ++i) {
        const int j = w - 1 - i + shift;
        end[i] = (j >= 0 && j < w ? start[j] : 0.0) + 0.01 * g.Real();
    }
}

uint64_t Bits(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

void CheckAgainstPlainSearch()
{
    Lcg g{7};
    std::vector<double> st, en;
    for (int round = 0; round < 400; ++round) {
        const int w = round < 300 ? 1 + round : 300 + static_cast<int>(g.Next() % 4800);
        const bool whole = round % 2 == 0;
        st.resize(static_cast<size_t>(w));
        en.resize(static_cast<size_t>(w));
        for (int i = 0; i < w; ++i) {
            st[i] = whole ? static_cast<double>(g.Next() % 8) : g.Real();
            en[i] = whole ? static_cast<double>(g.Next() % 8) : g.Real();
        }
        if (round % 5 == 0) {
            MakeProfiles(w, static_cast<int>(g.Next() % 41) - 20, g.Next(), st, en);
        }
        const double got = SearchCentre(st.data(), en.data(), w);
        const double want = PlainSearchCentre(st.data(), en.data(), w);
        if (Bits(got) != Bits(want)) {
            std::fprintf(stderr, "centre_bench: SearchCentre gives %.17g, the plain search %.17g "
                                 "(w %d, round %d)\n", got, want, w, round);
            std::exit(1);
        }
    }
    std::fprintf(stderr, "centre_bench: 400 searches agree bit for bit with the plain search\n");
}

// Squared differences the search adds at width w: all w pairs at shift 0,
// then w - 1 - s pairs for each of +s and -s.
long long SearchTerms(int w)
{
    long long terms = w;
    for (int s = 1; s <= w / 2; ++s) {
        terms += 2LL * (w - 1 - s);
    }
    return terms;
}

void SetCounters(benchmark::State& state, int w)
{
    const double terms = static_cast<double>(SearchTerms(w));
    state.counters["terms"] = terms;
    state.counters["terms_per_s"] =
        benchmark::Counter(terms, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SearchCentre(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0));
    std::vector<double> st, en;
    MakeProfiles(w, 7, 3, st, en);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SearchCentre(st.data(), en.data(), w));
    }
    SetCounters(state, w);
}

void BM_PlainSearchCentre(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0));
    std::vector<double> st, en;
    MakeProfiles(w, 7, 3, st, en);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainSearchCentre(st.data(), en.data(), w));
    }
    SetCounters(state, w);
}

// The yardstick: as many multiply-adds as the search has terms, as dot
// products of the two whole profiles, eight independent sums in four SSE2
// registers (multiply then add; no fused instruction is allowed here either).
double MultiplyAddPass(const double* p, const double* q, int w, long long terms)
{
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(),
            s3 = _mm_setzero_pd();
    double tail = 0.0;
    while (terms > 0) {
        const int n = terms < w ? static_cast<int>(terms) : w;
        int j = 0;
        for (; j + 8 <= n; j += 8) {
            s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(p + j), _mm_loadu_pd(q + j)));
            s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(p + j + 2), _mm_loadu_pd(q + j + 2)));
            s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(p + j + 4), _mm_loadu_pd(q + j + 4)));
            s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(p + j + 6), _mm_loadu_pd(q + j + 6)));
        }
        for (; j < n; ++j) {
            tail += p[j] * q[j];
        }
        terms -= n;
    }
    const __m128d s = _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3));
    return _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s)) + tail;
}

void BM_MultiplyAddPass(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0));
    std::vector<double> st, en;
    MakeProfiles(w, 7, 3, st, en);
    const long long terms = SearchTerms(w);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MultiplyAddPass(st.data(), en.data(), w, terms));
    }
    SetCounters(state, w);
}

BENCHMARK(BM_SearchCentre)->Arg(1000)->Arg(2048)->Arg(5001)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSearchCentre)->Arg(1000)->Arg(2048)->Arg(5001)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiplyAddPass)->Arg(1000)->Arg(2048)->Arg(5001)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    CheckAgainstPlainSearch();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
