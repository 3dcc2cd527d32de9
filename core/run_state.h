// The single working record of a run and the records it is made of.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/edition.h"

// What output.log says about the series.
struct ProjectionCatalog {
    int nshot;                 // shot lines (flag not 0)
    int NI0;                   // I0 lines (flag 0)
    int i0_list[kMaxCatalog];  // I0 image numbers in log order
    float coord[kMaxCatalog];  // first real of data line k at entry k (from 1)
    int16_t total;             // last logged image number + 2, 16-bit
    int wide_names;            // 1: "%s%04d.img", 0: "%s%03d.img"
};

// The 64 header bytes of a HiPic image, decoded, and its comment, which
// exists only during one read.
struct HiPic_Header {
    char magic[2];
    int16_t comment_length;
    int16_t width;
    uint8_t unused[58];
    char* comment;
};

constexpr int kHeaderBytes = 64;

// Rows of several layers read ahead from each image, so that a batch of
// layers reads every file once. Image n of the series is images[n]; images[0]
// is the dark image. Each holds `layer_count` rows from `first_layer`, as the
// file stores them (little-endian 16-bit pixels).
struct PreloadedImage {
    int16_t width;
    const uint8_t* rows;  // null: not loaded
};
struct RowStore {
    int first_layer;
    int layer_count;
    int image_count;  // entries of images
    const PreloadedImage* images;
    int layer_step = 1;  // the rows held are every layer_step-th layer from first_layer
    int group = 1;       // and the group - 1 rows after each (a binned layer's rows)
};
class SinogramStorage;

// Where a run's sinogram rows go instead of its own s%04d.sin file: a batch
// of layers hands each run the writer of its output format.
class SinogramSink {
public:
    // `count` rows of the run's width, in scan order; false with `error`
    // naming the file and the system's reason.
    virtual bool WriteRows(const double* rows, int count, std::string& error) = 0;
    // The file the rows are written to, as the run's messages name it.
    virtual std::string FileName() const = 0;

protected:
    ~SinogramSink() = default;
};

// Room for head or dark (255 characters), a signed 16-bit number and ".img".
constexpr int kNameRoom = kMaxNameLength + 16;

struct RunState {
    const Edition* edition;

    // Names and options from the command line.
    char head[kNameRoom];
    char dark[kNameRoom];
    int layer;
    int blackarea;

    ProjectionCatalog catalog;

    // sinoblock: images 1..total in slots 0..total-1, the dark image in slot total.
    FILE* image_table[kImageTableSlots];
    int open_slots;  // slots filled so far, closed at the end

    int16_t width;  // pixels per row of the last image read successfully
    uint16_t dark_row[kMaxWidth];
    uint16_t i0_row_a[kMaxWidth];
    uint16_t i0_row_b[kMaxWidth];
    uint16_t shot_row[kMaxWidth];
    double interp_i0[kMaxWidth];

    double SumTA;
    double SumTA2;
    double ta_mean;
    double TASD;
    double centre;  // line 4 of the summary, once it is written
    double timer_start;  // seconds of process time

    char sino_name[kNameRoom];
    char image_name[kNameRoom];

    // Where the run's console texts go; a batch of layers collects them per layer.
    FILE* console_out;
    FILE* console_err;
    bool show_progress;
    char summary_name[kNameRoom];
    // Rows read ahead of the run; null when every read goes to the file.
    const RowStore* preloaded;
    // Takes the sinogram rows; null when the run writes s%04d.sin itself.
    SinogramSink* sink;
    // The in-memory sinogram's storage, kept by a caller that runs many
    // layers; null when the run allocates its own.
    SinogramStorage* storage;

    // Set by the per-layer programs' driver, left off by a batch of layers:
    // outputs written under a temporary name and renamed when complete
    // (the in-memory editions), and plain-words lines after a failure.
    bool replace_outputs_whole;
    bool explain_failures;
    // The temporary of the output being written ("" when none): removed when
    // a failed read ends the process before the output is finished.
    char pending_temp[kNameRoom + 8];
    // The output that could not be created or written, the system's reason,
    // and whether it had been created (a write failed) or not.
    char failed_output[kNameRoom];
    int failed_output_errno;
    bool failed_output_written;
};

// Zeroes the record and sets the edition and the default names.
void InitRunState(RunState& run, EditionId id);

// The name of image `number`: head and the number with 3 or 4 digits.
void BuildImageName(const RunState& run, int number, char* name, int room);
