// The centres of sinorecon's --centre fit: which layers its first pass
// reads, the line through their refined centres, and what it says of it.
#pragma once

#include <cstdio>
#include <map>
#include <vector>

#include "engine/centre_csv.h"
#include "volumes/recon_output.h"

// What the first pass leaves the process holding beyond what it held
// before, which the run's plan counts: the code of the loader and of the
// centre finder it touched, and the allocator's pools. Measured with
// /proc/self/statm at the run's plan against its plan made before the
// first pass: 0.4 to 1 MiB on Debian 12.
constexpr long long kFirstPassHeld = 2LL << 20;

// Every layer of the stride first..last (every `stride`-th) when there are
// at most 16, else 16 or more evenly spread over it.
std::vector<int> FitLayers(int first, int last, int stride);

// The line through the sample, printed on standard output before the run
// with its ends at layers `first` and `last`; without one (fewer than two
// confident layers), each layer takes its own refined centre, and it says
// so. `rows` receives the sample as the centre table rounds it.
void SettleLine(const CentreSample& sample, int first, int last, ReconRun& run,
                std::vector<CentreRow>& rows);

// --bin with a centre table of detector rows: each binned layer k takes the
// mean of the fits of rows k * bin to k * bin + bin - 1, where the table
// holds all of them.
std::map<int, double> BinnedTable(const std::map<int, double>& rows, int bin);

// After a complete run: the sampled layers the line left out.
void PrintLeftOut(const ReconRun& run, const std::vector<CentreRow>& rows);
