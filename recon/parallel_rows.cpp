/*
 * Splits [0, count) into contiguous ranges, starts one thread for each range after the first, runs
 * the first on the caller's thread, and joins them all before returning.
 */
#include "recon/parallel_rows.h"

#include <algorithm>
#include <thread>
#include <vector>

void ParallelSlots(int count, int jobs, const std::function<void(int, int, int)>& work)
{
    // Count 10 on 3 threads gives [0,3), [3,6) and [6,10); count 0 makes no call.
    const int threads = std::max(1, std::min(jobs, count));
    if (threads == 1) {
        if (count > 0) {
            work(0, 0, count);
        }
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads - 1));
    // Range t is [count * t / threads, count * (t + 1) / threads).
    auto bound = [&](int t) { return static_cast<int>(static_cast<long long>(count) * t / threads); };
    for (int t = 1; t < threads; ++t) {
        pool.emplace_back(work, t, bound(t), bound(t + 1));
    }
    work(0, 0, bound(1));
    for (std::thread& th : pool) {
        th.join();
    }
}

void ParallelRows(int count, int jobs, const std::function<void(int, int)>& work)
{
    ParallelSlots(count, jobs, [&](int, int first, int last) { work(first, last); });
}
