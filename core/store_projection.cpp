#include "core/store_projection.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "core/baseline.h"
#include "core/failure_advice.h"
#include "core/output_file.h"
#include "core/flat_field.h"
#include "core/image_row.h"
#include "core/scan_log.h"
#include "core/sinogram_storage.h"
#include "core/resources.h"

static_assert(std::endian::native == std::endian::little,
              "the sinogram file holds little-endian doubles, written as they lie in memory");

namespace {

template <typename T>
HeapArray<T> Allocate(const char* what, size_t count)
{
    return HeapArray<T>(static_cast<T*>(AllocateOrReport(what, count, sizeof(T))));
}

// Reads one row of the walk; an image that fails, or that is not as wide as
// the dark image (rows of every width would not fit the sinogram), ends the run.
void ReadWalkRow(RunState& run, int number, uint16_t* row, HiPic_Header& header, int layer,
                 int dark_width, const char* suffix)
{
    int result = ReadSeriesRow(run, number, row, header, layer);
    if (result == 0 && run.width != dark_width) {
        char name[kNameRoom];
        BuildImageName(run, number, name, sizeof name);
        std::fprintf(run.console_err, "Image %s is %d pixels wide, the dark image %d.\n", name, run.width,
                     dark_width);
        result = kWidthMismatch;
    }
    if (result != 0) {
        EndRunOnReadFailure(run, result, suffix,
                            WalkFailureAdvice(run, number, result));
    }
}

// Two I0 images at one coordinate cannot bracket a projection: the rows
// between them come out non-finite, which the user should hear about.
void WarnEqualCoordinates(const RunState& run, int a, int b, double ta, double tb)
{
    if (ta == tb && b > a + 1) {
        char name_a[kNameRoom];
        char name_b[kNameRoom];
        BuildImageName(run, a, name_a, sizeof name_a);
        BuildImageName(run, b, name_b, sizeof name_b);
        std::fprintf(run.console_err,
                     "Warning: I0 images %s and %s have the same coordinate %g; the "
                     "projections between them are not finite\n",
                     name_a, name_b, ta);
    }
}

// Calls visit(r, row, row_is_black) for every projection of the walk, with
// its attenuation row written to row_out(r); a visit that returns false ends
// the walk. Shared by both forms.
template <typename RowOut, typename Visit>
void Walk(RunState& run, int layer, FlatPair& pair, RowOut row_out, Visit visit)
{
    const ProjectionCatalog& cat = run.catalog;
    const Edition& ed = *run.edition;
    const int n = run.width;
    HiPic_Header header{};
    int r = 0;
    for (int j = 0; j + 1 < cat.NI0; ++j) {
        const int a = cat.i0_list[j];
        const int b = cat.i0_list[j + 1];
        ReadWalkRow(run, a, run.i0_row_a, header, layer, n, "(II01)");
        ReadWalkRow(run, b, run.i0_row_b, header, layer, n, "(II02)");
        const double ta = CoordOf(run, a);
        const double tb = CoordOf(run, b);
        WarnEqualCoordinates(run, a, b, ta, tb);
        BuildFlatPair(pair, run.i0_row_a, run.i0_row_b, run.dark_row, ta, tb, n,
                      ed.signed_pixels);
        for (int k = a + 1; k < b; ++k) {
            ReadWalkRow(run, k, run.shot_row, header, layer, n, "(II01)");
            char name[kNameRoom];
            BuildImageName(run, k, name, sizeof name);
            double* out = row_out(r);
            const bool black = AttenuateRow(pair, CoordOf(run, k), run.shot_row, run.dark_row, n,
                                            name, out, run.interp_i0, ed, run.console_out);
            if (!visit(r, out, black)) {
                return;
            }
            ++r;
        }
    }
}

// Where the sinogram goes: the file s%04d.sin, put
// under its name when complete where the run replaces outputs whole, or the
// batch's sink, which names the file it writes.
class SinogramOut {
public:
    explicit SinogramOut(RunState& run) : run_(run), file_(run) {}

    // Opens the file unless the run has a sink; `name` receives the file name
    // either way, for the messages.
    bool Open(int layer, char* name)
    {
        name_ = name;
        if (run_.sink) {
            std::snprintf(name, kNameRoom, "%s", run_.sink->FileName().c_str());
            return true;
        }
        std::snprintf(name, kNameRoom, "s%04d.sin", layer);
        if (!file_.Open(name, "wb")) {
            std::fprintf(run_.console_out, "failed to open %s for output\n", name);
            return false;
        }
        return true;
    }

    // `rows` rows of `n` values; after a failure nothing more is written.
    void Write(const double* values, size_t rows, int n)
    {
        const size_t count = rows * static_cast<size_t>(n);
        if (failed() || count == 0) {
            return;
        }
        if (run_.sink) {
            sink_failed_ = !run_.sink->WriteRows(values, static_cast<int>(rows), error_);
        } else if (std::fwrite(values, sizeof(double), count, file_.get()) != count) {
            write_error_ = errno != 0 ? errno : EIO;
        }
    }

    bool failed() const { return sink_failed_ || write_error_ != 0; }

    // Closes the file and puts it under its name; a failed close means
    // buffered rows were lost.
    int Finish()
    {
        const OutputEnd end = run_.sink ? OutputEnd::kDone : file_.Finish(write_error_);
        if (end == OutputEnd::kCannotPlace) {
            std::fprintf(run_.console_out, "failed to open %s for output\n", name_);
            return kSinoCannotCreate;
        }
        if (end == OutputEnd::kWriteFailed || sink_failed_) {
            std::fprintf(run_.console_err, " Error writing data to %s at %d\n", name_, 1);
            if (!error_.empty()) {
                std::fprintf(run_.console_err, "%s\n", error_.c_str());
            }
            return kSinoShortWrite;
        }
        return 0;
    }

private:
    RunState& run_;
    OutputFile file_;
    const char* name_ = nullptr;
    int write_error_ = 0;
    bool sink_failed_ = false;
    std::string error_;
};

int StoreStreamed(RunState& run, int layer)
{
    const int n = run.width;
    // Storage first, so that a run that cannot get it leaves no file behind.
    HeapArray<double> row = Allocate<double>("the sinogram row", static_cast<size_t>(n));
    auto pair = std::make_unique<FlatPair>();
    if (!row && n > 0) {
        return kSinoNoMemory;
    }
    SinogramOut out(run);
    if (!out.Open(layer, run.sino_name)) {
        return kSinoCannotCreate;
    }
    run.SumTA = 0.0;
    run.SumTA2 = 0.0;
    Walk(run, layer, *pair, [&](int) { return row.get(); },
         [&](int r, double* v, bool black) {
             if (r < run.blackarea || black) {
                 for (int i = 0; i < n; ++i) {
                     v[i] = 0.0;
                 }
             }
             AccumulateTA(run, CorrectBaseline(v, n));
             out.Write(v, 1, n);
             return !out.failed();
         });
    return out.Finish();
}

int StoreInMemory(RunState& run, int layer)
{
    const Edition& ed = *run.edition;
    const int n = run.width;
    const int nshot = run.catalog.nshot;
    SinogramStorage own(/*large_pages=*/true);
    SinogramStorage& storage = run.storage ? *run.storage : own;
    if (!storage.Reserve(nshot, n)) {
        return kSinoNoMemory;
    }
    auto pair = std::make_unique<FlatPair>();
    double* const sino = storage.values();
    int* const black_flags = storage.black_flags();
    double* const good_sum = storage.good_sum();
    for (int i = 0; i < n; ++i) {
        good_sum[i] = 0.0;
    }
    run.SumTA = 0.0;
    run.SumTA2 = 0.0;
    int good_count = 0;
    double* group[kRowGroup];
    int grouped = 0;
    auto finish_group = [&] {
        double ta[kRowGroup];
        FinishRowGroup(group, grouped, n, ed.correct_baseline, good_sum, ta);
        for (int j = 0; j < grouped; ++j) {
            AccumulateTA(run, ta[j]);
        }
        good_count += grouped;
        grouped = 0;
    };

    // The log was checked to yield exactly nshot projections, so r < nshot.
    Walk(run, layer, *pair, [&](int r) { return sino + static_cast<size_t>(r) * n; },
         [&](int r, double* v, bool black) {
             black_flags[r] = black ? 1 : 0;
             if (!black) {
                 group[grouped++] = v;
                 if (grouped == kRowGroup) {
                     finish_group();
                 }
             }
             if (ed.progress_count && run.show_progress && (r + 1) % 100 == 0) {
                 std::fprintf(run.console_out, "%d\r", r + 1);
             }
             return true;
         });
    finish_group();

    // Every black row becomes the mean good row; with no good row there is
    // no mean, and zeros are written instead.
    bool any_black = false;
    for (int r = 0; r < nshot; ++r) {
        if (!black_flags[r]) {
            continue;
        }
        any_black = true;
        double* v = sino + static_cast<size_t>(r) * n;
        for (int i = 0; i < n; ++i) {
            v[i] = good_count > 0 ? good_sum[i] / static_cast<double>(good_count) : 0.0;
        }
    }
    if (any_black && good_count == 0) {
        std::fprintf(run.console_err, "Warning: no good row in the sinogram; black rows are written as zeros\n");
    }

    SinogramOut out(run);
    if (!out.Open(layer, ed.id == EditionId::kBlock ? run.image_name : run.sino_name)) {
        return kSinoCannotCreate;
    }
    out.Write(sino, static_cast<size_t>(nshot), n);
    return out.Finish();
}

}  // namespace

void* AllocateOrReport(const char* what, size_t count, size_t size)
{
    if (count == 0) {
        return nullptr;
    }
    void* p = count > SIZE_MAX / size ? nullptr : std::malloc(count * size);
    if (!p) {
        std::fprintf(stderr, "cannot allocate %s (%zu values of %zu bytes)\n", what, count, size);
    }
    return p;
}

[[noreturn]] void EndRunOnReadFailure(RunState& run, int result, const char* suffix,
                                      const std::string& advice)
{
    std::printf("something wrong -- return value is %d%s", result, suffix);
    SayAdvice(advice);
    RemovePendingOutput(run);
#ifdef SINO_FUZZING
    // The fuzzers run whole runs in one process: unwind instead of exiting.
    throw RunEnded{-1};
#else
    std::exit(-1);
#endif
}

int StoreProjection(RunState& run, int layer)
{
    return run.edition->stream_rows ? StoreStreamed(run, layer) : StoreInMemory(run, layer);
}
