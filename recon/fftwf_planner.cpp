/*
 * Each lock is one function-local static, so every caller shares it.
 */
#include "recon/fftwf_planner.h"

std::mutex& FftwfPlannerLock()
{
    static std::mutex lock;
    return lock;
}

std::mutex& FftwPlannerLock()
{
    static std::mutex lock;
    return lock;
}
