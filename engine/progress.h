// Progress of a batch on standard error: on a terminal a bar that fits its
// width, otherwise a line per block; with --quiet nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start);

// What the bar shows.
struct ProgressView {
    int block;              // the block being read, from 1
    int blocks;
    long long images;       // images of the scan read for that block so far
    long long block_images; // images every block reads
    int layers_done;
    int layers;
    double mib_per_s;       // read rate so far
    double seconds_left;    // below 0: not known yet
};

// The bar's text for a terminal `columns` wide: at most columns - 1
// characters, so that the terminal never wraps it. Fields go, least useful
// first (the rate, the bar, the images, the time left, the block), until
// the rest fits; the layer count stays.
std::string ProgressLine(const ProgressView& view, int columns);

// One block's line, printed when no terminal shows the bar.
struct BlockReport {
    int block;  // from 1
    int blocks;
    int first;
    int last;
    int images;
    long long bytes;
    double load_seconds;
    int made;
    int failed;
    int not_run;  // not started after a failure or a stop
    double compute_seconds;
    int kept;  // complete before the run: kept by --resume, not made
};

class Progress {
public:
    // `program` names the lines without a terminal.
    Progress(bool quiet, int blocks, int block_images, int layers,
             std::string program = "sinobatch");
    ~Progress();  // ends the bar's line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Counted by the threads that read and compute.
    std::atomic<long long> bytes_read{0};
    std::atomic<long long> images_read{0};  // of the block being read
    std::atomic<int> layers_done{0};

    // Block `block` (from 0) starts to be read.
    void StartBlock(int block);

    // Redraws the bar, at most ten times a second; after a change of the
    // terminal's size its width is read again.
    void Tick(bool resized);

    void BlockDone(const BlockReport& report);

    // Ends the bar's line before other texts follow it.
    void Close();

    double Elapsed() const { return SecondsSince(start_); }

private:
    void Draw();
    void ReadWidth();

    bool quiet_;
    std::string program_;
    bool tty_;
    int columns_ = 80;
    int blocks_;
    int block_images_;
    int layers_;
    std::atomic<int> block_{0};
    Clock::time_point start_;
    Clock::time_point last_draw_{};
    bool drawn_ = false;
};
