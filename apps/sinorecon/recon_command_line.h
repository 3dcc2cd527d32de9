// sinorecon's command line: its options, and the checks of what they say
// together, which settle the run's request (volumes/recon_run.h).
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "core/edition.h"
#include "volumes/recon_merge.h"
#include "volumes/recon_run.h"

inline constexpr const char* kReconVersion = "sinorecon " SINOTOOLS_VERSION;

// The command line as typed, before its checks.
struct ReconCommandLine {
    ReconRequest request;
    std::string layers;
    std::string edition = EditionName(EditionId::kBlock);
    std::string memory;
    std::string split;
    std::string centre = "fit";
    std::string format = "tiff";
    std::string method = "fast";
    std::string filter = "ramp";
    std::string outside = "zero";
    std::string output_name;
    std::string bin;  // --bin, as typed
    int size = 0;
    double pixel_size = 0;
    ReconMergeOptions merging;
    CLI::App* merge = nullptr;
};

// The options of a run and of `sinorecon merge`, into `c`.
void AddReconOptions(CLI::App& app, ReconCommandLine& c);

// Prints the refusal of a bad command line; returns its status.
int Refuse(const std::string& message);

// Checks the options of a run together and settles c.request: kBatchDone,
// or the status after the refusal (or after --centre-table could not be
// read).
int SettleRequest(const CLI::App& app, ReconCommandLine& c, int argc, char** argv);
