// FFTW's planners are not thread-safe: every float plan of the
// reconstruction is made and destroyed under FftwfPlannerLock, every double
// plan (centre estimate, phase retrieval) under FftwPlannerLock. Executing a
// plan on new arrays needs no lock.
#pragma once

#include <mutex>

std::mutex& FftwfPlannerLock();
std::mutex& FftwPlannerLock();
