/*
 * Reports the bytes a workspace holds, and decides whether the AVX2 loops run.
 */
#include "recon/rings/ring_workspace.h"

namespace {

template <typename T>
size_t Held(const std::vector<T>& v)
{
    // Capacity, not size: memory kept from an earlier, larger sinogram still counts.
    return v.capacity() * sizeof(T);
}

}  // namespace

size_t RingWorkspace::Bytes() const
{
    return Held(classes) + Held(block) + Held(keys) + Held(key_scratch) + Held(large.ranks) +
           Held(large.samples) + Held(sorting.ranks) + Held(sorting.samples) +
           Held(sample_medians) + Held(first_sample) + Held(end_sample) +
           Held(sample_share) + Held(rank_run) + Held(statistic) + Held(offsets) +
           Held(left_offset) + Held(right_offset) + Held(marks) + Held(window) + Held(scratch);
}

bool UseAvx2(const RingWorkspace& workspace)
{
    // The processor is queried once, on the first call; the workspace flag is read on every call.
    static const bool has = __builtin_cpu_supports("avx2");
    return workspace.vector && has;
}
