// Progress of a batch on standard error: a bar on a terminal, a line per
// block otherwise, nothing with --quiet.
#pragma once

#include <atomic>
#include <chrono>

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);

class Progress {
public:
    Progress(bool quiet, long long image_reads, int layers);

    // Counted by the threads that read and compute.
    std::atomic<long long> bytes_read{0};
    std::atomic<long long> images_read{0};
    std::atomic<int> layers_done{0};

    void StartLoad();
    void StartCompute();
    void EndCompute();

    // The bar, redrawn at most ten times a second.
    void Tick();

    // Without a terminal, a line per block instead of the bar.
    void BlockDone(int first, int last, int block, int blocks, int images, long long bytes,
                   double load, double compute);

    // Ends the bar's line before other texts follow it.
    void Close();

    double Elapsed() const { return SecondsSince(start_); }

private:
    void Draw();

    bool quiet_;
    bool tty_;
    long long image_reads_;
    int layers_;
    Clock::time_point start_;
    Clock::time_point phase_start_ = Clock::now();
    Clock::time_point last_draw_{};
    bool loading_ = false;
    bool drawn_ = false;
    double load_seconds_ = 0;
    double compute_seconds_ = 0;
};
