/*
 * Shows a batch's progress on standard error. ProgressLine builds the bar's text by retrying
 * Compose with one more field turned off each time, until the text fits. Progress holds atomic
 * counters that the reading and computing threads raise. Tick redraws the bar on a terminal,
 * BlockDone prints a plain line per block elsewhere, and Close ends the bar's line. The width
 * comes from TIOCGWINSZ at construction and again after a resize, and stays 80 when it cannot be
 * read.
 */
#include "engine/progress.h"

#include <utility>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/batch_text.h"

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

namespace {

// The fields of the bar, in the order they are dropped.
enum Field { kRate, kBar, kImages, kLeft, kBlock, kFieldCount };

std::string LeftText(double seconds)
{
    if (seconds < 0) {
        return "--:-- left";
    }
    // Rounded to whole seconds and shown as minutes:seconds, so 125.4 gives "2:05 left"; the
    // minutes are never folded into hours.
    const long s = std::lround(seconds);
    return Printf("%ld:%02ld left", s / 60, s % 60);
}

// The line with the fields of `kept`; the bar, when kept, takes the room
// left over, at most 30 characters and at least 10, else false.
bool Compose(const ProgressView& v, const bool* kept, int limit, std::string& line)
{
    std::string text;
    if (kept[kBlock]) {
        text += Printf("block %d/%d", v.block, v.blocks);
    }
    if (kept[kImages]) {
        text += (text.empty() ? "" : ", ") + Printf("images %lld/%lld", v.images, v.block_images);
    }
    text += (text.empty() ? "" : "  ") + Printf("layers %d/%d", v.layers_done, v.layers);
    if (kept[kRate]) {
        text += Printf("  %.1f MiB/s", v.mib_per_s);
    }
    if (kept[kLeft]) {
        text += "  " + LeftText(v.seconds_left);
    }
    if (!kept[kBar]) {
        line = text;
        return static_cast<int>(text.size()) <= limit;
    }
    // The 3 is for the two brackets and the space after them. With limit 79 and a text of 50
    // characters, room is min(30, 26) = 26.
    const int room = std::min(30, limit - static_cast<int>(text.size()) - 3);
    if (room < 10) {
        return false;
    }
    // With no layers the bar shows full. With 3 of 8 layers done and room 20, 7 cells are '#'.
    const double fraction = v.layers > 0 ? static_cast<double>(v.layers_done) / v.layers : 1.0;
    const int filled = std::clamp(static_cast<int>(fraction * room), 0, room);
    line = "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(room - filled), '.') + "] " + text;
    return true;
}

}  // namespace

std::string ProgressLine(const ProgressView& view, int columns)
{
    // One column less than the terminal so the line never wraps, and at least 1.
    const int limit = std::max(columns - 1, 1);
    bool kept[kFieldCount];
    std::fill(kept, kept + kFieldCount, true);
    std::string line;
    // Each failed try turns off the field whose enum value equals `dropped`: the rate first, then
    // the bar, images, time left and block. The last of the kFieldCount + 1 tries leaves only the
    // layer count.
    for (int dropped = 0; dropped <= kFieldCount; ++dropped) {
        if (Compose(view, kept, limit, line)) {
            return line;
        }
        if (dropped < kFieldCount) {
            kept[dropped] = false;
        }
    }
    // Reached only when even the layer count alone is too long. The bar is off by then, so `line`
    // holds that text, which is cut to the limit.
    return line.substr(0, static_cast<size_t>(limit));
}

Progress::Progress(bool quiet, int blocks, int block_images, int layers, std::string program)
    : quiet_(quiet), program_(std::move(program)), tty_(isatty(STDERR_FILENO) != 0), blocks_(blocks),
      block_images_(block_images), layers_(layers), start_(Clock::now())
{
    ReadWidth();
}

Progress::~Progress()
{
    Close();
}

void Progress::ReadWidth()
{
    winsize size{};
    // The previous width stays when stderr is not a terminal, the ioctl fails, or it reports 0
    // columns.
    if (tty_ && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        columns_ = size.ws_col;
    }
}

void Progress::StartBlock(int block)
{
    // images_read counts only the current block, so it restarts at each block.
    images_read.store(0);
    block_.store(block);
}

void Progress::Tick(bool resized)
{
    if (resized) {
        ReadWidth();
    }
    // A resize forces a redraw even within 0.1 s of the last one. last_draw_ starts at the clock's
    // epoch, so the first Tick draws.
    if (quiet_ || !tty_ || (SecondsSince(last_draw_) < 0.1 && !resized)) {
        return;
    }
    last_draw_ = Clock::now();
    Draw();
}

void Progress::BlockDone(const BlockReport& r)
{
    if (quiet_) {
        return;
    }
    // On a terminal the per-block line is not printed; the bar is redrawn instead.
    if (tty_) {
        Draw();
        return;
    }
    const std::string kept = r.kept > 0 ? Printf(", %d kept", r.kept) : std::string();
    std::string not_run;
    if (r.not_run > 0) {
        not_run = Printf(", %d not run", r.not_run);
    }
    // The rate is 0 when the load took no measurable time, which avoids dividing by zero.
    std::fprintf(stderr,
                 "%s: block %d/%d, layers %s: %d images, %s read in %.2f s "
                 "(%.1f MiB/s); %d layer%s made%s, %d failed%s in %.2f s\n",
                 program_.c_str(), r.block, r.blocks, RangeText(r.first, r.last).c_str(), r.images,
                 SizeText(r.bytes).c_str(), r.load_seconds,
                 r.load_seconds > 0 ? r.bytes / kMiB / r.load_seconds : 0.0, r.made,
                 r.made == 1 ? "" : "s", kept.c_str(), r.failed, not_run.c_str(), r.compute_seconds);
}

void Progress::Close()
{
    // drawn_ makes a second Close, or the destructor after Close, do nothing. The final bar is
    // drawn before the newline so that it shows the last counts.
    if (!quiet_ && tty_ && drawn_) {
        Draw();
        std::fputc('\n', stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

void Progress::Draw()
{
    const double elapsed = Elapsed();
    // `done` drives the time left: 10 of 40 layers done in 30 s leave 30 * 30 / 10 = 90 s. Before
    // the first layer it is -1, which shows as "--:-- left".
    const int done = layers_done.load();
    ProgressView view{};
    // block_ counts from 0, while the view counts from 1.
    view.block = block_.load() + 1;
    view.blocks = blocks_;
    view.images = images_read.load();
    view.block_images = block_images_;
    view.layers_done = done;
    view.layers = layers_;
    view.mib_per_s = elapsed > 0 ? bytes_read.load() / kMiB / elapsed : 0.0;
    // From the pace so far: reading and computing overlap, so the layers
    // made per second say it all.
    view.seconds_left = done > 0 ? elapsed * (layers_ - done) / done : -1.0;
    // "\r" returns to the start of the line, and "\033[K" erases whatever a longer earlier bar
    // left to the right.
    std::fprintf(stderr, "\r%s\033[K", ProgressLine(view, columns_).c_str());
    std::fflush(stderr);
    drawn_ = true;
}
