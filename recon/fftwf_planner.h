// FFTW's single-precision planner is not thread-safe: every float plan of
// the reconstruction is made and destroyed under this one lock. Executing a
// plan on new arrays needs no lock.
#pragma once

#include <mutex>

std::mutex& FftwfPlannerLock();
