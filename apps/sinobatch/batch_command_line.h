// sinobatch's command line: its options, and the checks of what they say
// together, which settle the batch's options (engine/batch_options.h).
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "core/edition.h"
#include "engine/batch_options.h"
#include "sinograms/sinogram_options.h"
#include "sinograms/split_merge.h"

// The command line as typed, before its checks.
struct BatchCommandLine {
    BatchOptions options;
    SinogramFormatOptions sinograms;  // what only the writers of the formats read
    std::string layers;
    std::string edition = EditionName(EditionId::kBlock);
    std::string memory;
    std::string format = "raw";
    std::string split;
    std::string scan;  // --scan: the run enters it first
    MergeOptions merging;
    CLI::App* merge = nullptr;
};

// The options of a run and of `sinobatch merge`, into `c`.
void AddBatchOptions(CLI::App& app, BatchCommandLine& c);

// Prints the refusal of a bad command line; returns its status.
int Refuse(const std::string& message);

// Checks the options of a run together and settles c.options and
// c.sinograms: kBatchDone, or the status after the refusal.
int SettleBatchOptions(const CLI::App& app, BatchCommandLine& c, int argc, char** argv);
