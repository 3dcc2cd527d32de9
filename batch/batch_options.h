// What a batch run is asked for: the one record every option goes into, and
// the parsing of the option values that are the batch's own.
#pragma once

#include <string>

#include "edition.h"

// Exit statuses of a batch.
constexpr int kBatchDone = 0;
constexpr int kBatchFailed = 1;
constexpr int kBatchBadOptions = 2;

struct BatchOptions {
    EditionId edition = EditionId::kBlock;
    bool all_layers = true;  // every row of the dark image
    int first_layer = 0;     // inclusive range, when not all_layers
    int last_layer = 0;
    int blackarea = 0;       // stream edition only
    std::string head = "q";
    std::string dark = "dark.img";
    int jobs = 0;             // 0: every core the process may run on
    long long memory = 0;     // bytes of working storage; 0: a quarter of physical memory
    bool quiet = false;       // no progress and no closing line
    std::string log_name = "sinobatch.log";
};

// "FIRST:LAST" (inclusive, 0 <= FIRST <= LAST) or a single layer "N".
bool ParseLayerRange(const std::string& text, int& first, int& last);

// A byte count: plain digits, or digits followed by K, M, G or T (powers of
// 1024, either case, an optional trailing "B" or "iB"). At least 1.
bool ParseByteSize(const std::string& text, long long& bytes);

// The defaults of --jobs and --memory on this machine.
int DefaultJobs();
long long DefaultMemory();
