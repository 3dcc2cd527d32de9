// Owners of FFTW's plans and aligned buffers, so every return path frees them.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>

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
