// Owners of FFTW's plans and aligned buffers, so every return path frees them.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include <sys/mman.h>

#include <fftw3.h>

struct FftwPlanDeleter {
    void operator()(fftw_plan_s* plan) const { fftw_destroy_plan(plan); }
};
using FftwPlan = std::unique_ptr<fftw_plan_s, FftwPlanDeleter>;

struct FftwFreeDeleter {
    void operator()(void* p) const { fftw_free(p); }
};

// An array from fftw_malloc: aligned as FFTW's fastest code paths want, the
// same alignment on every call, so a plan made on one buffer runs on another.
template <typename T>
using FftwArray = std::unique_ptr<T[], FftwFreeDeleter>;

// count values of T, or an empty owner when memory runs out.
template <typename T>
FftwArray<T> AllocateFftw(size_t count)
{
    if (count == 0 || count > static_cast<size_t>(-1) / sizeof(T)) {
        return FftwArray<T>();
    }
    return FftwArray<T>(static_cast<T*>(fftw_malloc(count * sizeof(T))));
}

struct LargeFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A large array on 2 MiB boundaries, advised to live in huge pages: a
// spectrum of many megabytes then costs a few hundred page faults instead of
// tens of thousands, which on a busy machine took longer than the
// transforms. Aligned beyond what FFTW asks for.
template <typename T>
using LargeArray = std::unique_ptr<T[], LargeFreeDeleter>;

template <typename T>
LargeArray<T> AllocateLarge(size_t count)
{
    constexpr size_t kHuge = size_t{2} << 20;
    if (count == 0 || count > (static_cast<size_t>(-1) - kHuge) / sizeof(T)) {
        return LargeArray<T>();
    }
    const size_t bytes = (count * sizeof(T) + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, bytes);
    if (p) {
        madvise(p, bytes, MADV_HUGEPAGE);
    }
    return LargeArray<T>(static_cast<T*>(p));
}
