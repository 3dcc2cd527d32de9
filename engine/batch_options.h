// What a batch run is asked for: the one record every option goes into, and
// the parsing of the option values that are the batch's own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/edition.h"
#include "engine/run_stages.h"
#include "core/sinotools_version.h"

// Exit statuses of a batch.
constexpr int kBatchDone = 0;
constexpr int kBatchFailed = 1;
constexpr int kBatchBadOptions = 2;

// What `--version` prints, and what the HDF5 file records as its writer.
constexpr const char* kBatchVersion = "sinobatch " SINOTOOLS_VERSION;

struct BatchOptions {
    EditionId edition = EditionId::kBlock;
    bool all_layers = true;  // every row of the dark image
    int first_layer = 0;     // inclusive range, when not all_layers
    int last_layer = 0;
    int layer_step = 1;      // every layer_step-th layer of the range
    int blackarea = 0;       // stream edition only
    std::string head = "q";
    std::string dark = "dark.img";
    int jobs = 0;             // 0: every core the process may run on
    long long memory = 0;     // bytes of working storage; 0: DefaultMemory()
    bool quiet = false;       // errors and warnings only
    bool read_ahead = true;   // read the next block while one is computed, memory allowing
    std::string log_name = "sinobatch.log";
    // Task split_index of split_count (0: not split) makes only its share of
    // the range above.
    int split_index = 0;
    int split_count = 0;
    bool sync = false;  // every output's data on the disk before its rename
    // --resume: layers whose outputs are complete are kept, not made again.
    bool resume = false;
    // The stages between the images and the output (run_stages.h): --rings.
    StageOptions stages;
    // --output-dir: every file the run writes goes there, the names above
    // as given (UnderOutputDir); empty: the current directory, the scan's.
    std::string output_dir;
    // Read the log and the dark image, plan the run, print the plan and end,
    // writing nothing.
    bool check = false;
    // With check: refuse as the run would, but print no plan (the check of
    // a first pass that the run's own check follows).
    bool check_quietly = false;
    // Where a program runs one batch after another (sinorecon's first pass,
    // then its run): bytes the plan counts beyond what the process holds
    // when it plans, for what an earlier pass leaves resident...
    long long held_later = 0;
    // ...and the least --memory of all its batches: a bound below it is
    // refused naming it, so that the bound named lets every batch through.
    long long least_memory = 0;
    // Each layer is `bin` adjacent detector rows whose sinograms are binned
    // (recon/sinogram_bin.h): layer k covers rows k * bin to k * bin + bin - 1.
    int bin = 1;
    // The program that runs the batch, as its messages name it.
    std::string program = "sinobatch";
    // Files the run reads beyond the scan's (sinorecon's --centre-table),
    // each with its role in messages: no output may replace one.
    std::vector<std::pair<std::string, std::string>> other_inputs;
    // Files of the run's output whose place an option names (sinobatch's
    // --output), each with that option: their directories are checked with
    // the run's own before anything is read, the output being made after.
    std::vector<std::pair<std::string, std::string>> other_outputs;
};

inline const char* Program(const BatchOptions& options) { return options.program.c_str(); }

// A layer number: plain decimal digits, at most 9 of them (no sign, no
// exponent, no other base), as every option and table writes it.
bool ParseLayerNumber(const std::string& text, int& layer);

// "FIRST:LAST" (inclusive, 0 <= FIRST <= LAST) or a single layer "N".
bool ParseLayerRange(const std::string& text, int& first, int& last);

// The same, or "FIRST:LAST:STEP" (STEP >= 1): every STEP-th layer from FIRST.
bool ParseLayerStride(const std::string& text, int& first, int& last, int& step);

// A byte count: plain digits, or digits followed by K, M, G or T (powers of
// 1024, either case, an optional trailing "B" or "iB"). At least 1.
bool ParseByteSize(const std::string& text, long long& bytes);

// The defaults of --jobs and --memory on this machine, in this job
// (memory_limit.h says how the memory is chosen).
int DefaultJobs();
long long DefaultMemory();
