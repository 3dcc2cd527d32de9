/*
 * Keeps a batch's load and compute times and shows its progress on standard error. Worker threads
 * raise the atomic counters. For each block the main thread calls StartLoad, then StartCompute,
 * then EndCompute to add up the time of each phase, and it calls Tick and BlockDone as work
 * proceeds and Close at the end. Draw estimates the time left from the read time per image and the
 * compute time per layer so far.
 */
#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "batch_text.h"

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Progress::Progress(bool quiet, long long image_reads, int layers)
    : quiet_(quiet), tty_(isatty(STDERR_FILENO) != 0), image_reads_(image_reads),
      layers_(layers), start_(Clock::now())
{
}

void Progress::StartLoad()
{
    phase_start_ = Clock::now();
    loading_ = true;
}

void Progress::StartCompute()
{
    // The load phase runs from the last StartLoad, so StartLoad must come before StartCompute.
    load_seconds_ += SecondsSince(phase_start_);
    phase_start_ = Clock::now();
    loading_ = false;
}

void Progress::EndCompute()
{
    compute_seconds_ += SecondsSince(phase_start_);
}

void Progress::Tick()
{
    // last_draw_ starts at the clock's epoch, so the first Tick on a terminal always draws.
    if (quiet_ || !tty_ || SecondsSince(last_draw_) < 0.1) {
        return;
    }
    last_draw_ = Clock::now();
    Draw();
}

void Progress::BlockDone(int first, int last, int block, int blocks, int images, long long bytes,
                         double load, double compute)
{
    if (quiet_) {
        return;
    }
    if (tty_) {
        Draw();
        return;
    }
    // The rate here is bytes in MiB divided by load seconds, or 0 when the load took no measurable
    // time.
    std::fprintf(stderr,
                 "sinobatch: block %d/%d, layers %s: %d images, %s read in %.2f s "
                 "(%.1f MiB/s); %d layers made in %.2f s\n",
                 block, blocks, RangeText(first, last).c_str(), images, SizeText(bytes).c_str(),
                 load, load > 0 ? bytes / kMiB / load : 0.0, last - first + 1, compute);
}

void Progress::Close()
{
    if (!quiet_ && tty_ && drawn_) {
        Draw();
        std::fputc('\n', stderr);
        drawn_ = false;
    }
}

void Progress::Draw()
{
    const long long reads = images_read.load();
    const int layers = layers_done.load();
    const double current = SecondsSince(phase_start_);
    // The running time of the current phase is added to whichever phase is open, so the figures
    // move between block boundaries.
    const double load = load_seconds_ + (loading_ ? current : 0.0);
    const double compute = compute_seconds_ + (loading_ ? 0.0 : current);
    const double rate = load > 0 ? bytes_read.load() / kMiB / load : 0.0;
    // Time left from the rates so far: reading per image, computing per layer.
    const long long reads_left = image_reads_ - reads;
    const int layers_left = layers_ - layers;
    double left = -1;
    // An estimate needs at least one sample of each kind of work still left. For example, 100
    // images read in 20 s with 400 left gives 80 s; 5 layers made in 10 s with 15 left gives 30 s;
    // the total of 110 s prints as 1:50.
    if ((reads_left == 0 || reads > 0) && (layers_left == 0 || layers > 0)) {
        left = (reads > 0 ? reads_left * (load / reads) : 0.0) +
               (layers > 0 ? layers_left * (compute / layers) : 0.0);
    }
    // With no layers at all, the bar shows full.
    const double fraction = layers_ > 0 ? static_cast<double>(layers) / layers_ : 1.0;
    constexpr int kBar = 24;
    char bar[kBar + 1];
    // A fraction of 0.5 fills 12 of the 24 places with '#'.
    const int filled = static_cast<int>(fraction * kBar);
    for (int i = 0; i < kBar; ++i) {
        bar[i] = i < filled ? '#' : '.';
    }
    bar[kBar] = '\0';
    char left_text[32];
    if (left < 0) {
        std::snprintf(left_text, sizeof left_text, "--:--");
    } else {
        const long s = std::lround(left);
        std::snprintf(left_text, sizeof left_text, "%ld:%02ld", s / 60, s % 60);
    }
    // \r returns to the start of the line, and \033[K clears whatever remains of a longer earlier
    // line.
    std::fprintf(stderr, "\r[%s] images %lld/%lld  layers %d/%d  %.1f MiB/s  %s left\033[K", bar,
                 reads, image_reads_, layers, layers_, rate, left_text);
    std::fflush(stderr);
    drawn_ = true;
}
