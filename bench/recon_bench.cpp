// Reconstruction alone, sinograms already in memory: WORKERS threads each
// take whole slices (each with a workspace of its own, SLICE_JOBS threads
// inside a slice), as a program reconstructing a volume would. Prints one
// line of key=value pairs: wall and processor seconds, the plan's time, the
// processor seconds of each stage summed over the workers, the workspace.
//
//   recon_bench METHOD SIZE CENTRE WORKERS SLICE_JOBS OUT.f32|- FILE.sin...
//
// OUT receives the first slice as raw float32 (N x N), unless it is "-".
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recon/reconstruction.h"
#include "imageio/sinogram_reader.h"

namespace {

// Processor time of the whole process, summed over all threads, so cpu_s can exceed wall_s when
// several workers run.
double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    // Seven fixed arguments, so at least one sinogram file must follow.
    if (argc < 8) {
        std::fprintf(stderr, "usage: recon_bench METHOD SIZE CENTRE WORKERS SLICE_JOBS "
                             "OUT.f32|- FILE.sin...\n");
        return 2;
    }
    ReconSettings settings;
    if (!ParseReconMethod(argv[1], settings.method)) {
        std::fprintf(stderr, "recon_bench: method fast or direct, not %s\n", argv[1]);
        return 2;
    }
    settings.size = std::atoi(argv[2]);
    const double centre = std::atof(argv[3]);
    // A worker count or slice_jobs of 0 or below, or one that is not a number, becomes 1.
    const int workers = std::max(1, std::atoi(argv[4]));
    const int slice_jobs = std::max(1, std::atoi(argv[5]));
    const std::string out = argv[6];
    const int slices = argc - 7;

    std::vector<std::vector<double>> sinograms(static_cast<size_t>(slices));
    std::string error;
    for (int i = 0; i < slices; ++i) {
        SinogramGeometry g;
        if (!ReadSinogram(argv[7 + i], {}, sinograms[static_cast<size_t>(i)], g, error)) {
            std::fprintf(stderr, "recon_bench: %s\n", error.c_str());
            return 1;
        }
        // Each file overwrites these, so the plan is made with the last file's width and shots.
        settings.width = g.width;
        settings.shots = g.shots;
    }

    // Started before the plan is made, so wall_s includes plan_s.
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ProcessSeconds();
    std::unique_ptr<ReconPlan> plan;
    if (!MakeReconPlan(settings, plan, error)) {
        std::fprintf(stderr, "recon_bench: %s\n", error.c_str());
        return 1;
    }
    const double plan_s = Since(start);
    const size_t n2 = static_cast<size_t>(settings.size) * settings.size;
    std::vector<float> first(n2);
    // One entry per worker, so threads never write the same counters; they are summed after the
    // join.
    std::vector<ReconStageTimes> times(static_cast<size_t>(workers));
    // Hands out slice indices. next++ is atomic, so each slice is taken by exactly one worker.
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    auto work = [&](int w) {
        std::unique_ptr<ReconWorkspace> space = MakeReconWorkspace(*plan, slice_jobs);
        std::vector<float> slice(n2);
        std::string why;
        // A worker stops when the slices run out, or at once when its workspace could not be made.
        for (int s = next++; s < slices && space; s = next++) {
            if (!ReconstructSlice(*plan, *space, sinograms[static_cast<size_t>(s)].data(), centre,
                                  slice.data(), why, &times[static_cast<size_t>(w)])) {
                failed = true;
            }
            // Only the worker that took slice 0 copies it here, so no two threads write `first`.
            if (s == 0) {
                first = slice;
            }
        }
        // A missing workspace counts as a failure even though no slice was attempted.
        failed = failed || !space;
    };
    std::vector<std::thread> pool;
    // workers - 1 threads plus the main thread running work(0): workers in all.
    for (int w = 1; w < workers; ++w) {
        pool.emplace_back(work, w);
    }
    work(0);
    for (std::thread& t : pool) {
        t.join();
    }
    const double wall = Since(start);
    const double cpu = ProcessSeconds() - cpu_start;
    if (failed) {
        std::fprintf(stderr, "recon_bench: a slice failed (memory?)\n");
        return 1;
    }
    // Processor seconds of each stage, summed over workers, so they can exceed wall_s.
    ReconStageTimes sum;
    for (const ReconStageTimes& t : times) {
        sum.filter += t.filter;
        sum.spread += t.spread;
        sum.transform += t.transform;
        sum.deapodise += t.deapodise;
        sum.mask += t.mask;
    }
    // workspace_mib comes from the plan and slice_jobs alone, and is not multiplied by the number
    // of workers.
    std::printf("method=%s slices=%d size=%d workers=%d slice_jobs=%d wall_s=%.3f cpu_s=%.3f "
                "plan_s=%.3f filter_s=%.3f spread_s=%.3f transform_s=%.3f deapodise_s=%.3f "
                "mask_s=%.3f workspace_mib=%.1f\n",
                argv[1], slices, settings.size, workers, slice_jobs, wall, cpu, plan_s, sum.filter,
                sum.spread, sum.transform, sum.deapodise, sum.mask,
                static_cast<double>(ReconWorkspaceBytes(*plan, slice_jobs)) / (1 << 20));
    // Reached only when every slice succeeded.
    if (out != "-") {
        FILE* f = std::fopen(out.c_str(), "wb");
        if (f == nullptr || std::fwrite(first.data(), sizeof(float), n2, f) != n2 ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "recon_bench: cannot write %s\n", out.c_str());
            return 1;
        }
    }
    return 0;
}
