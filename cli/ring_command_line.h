// The command-line options of stripe removal (--rings and its expert
// options), shared by every program that reconstructs or stores cleaned
// sinograms; the record they fill and its check are recon/'s
// (recon/rings/ring_options.h).
#pragma once

#include <CLI/CLI.hpp>

#include "recon/rings/ring_options.h"

// Adds --rings, --rings-small, --rings-large, --rings-threshold and
// --rings-no-dead, --rings-no-large, --rings-no-sorting to `app`; the
// others need --rings (CLI11 refuses them alone, naming them).
void AddRingOptions(CLI::App& app, RingOptions& options);
