// output.log: the scan log, read once into the ProjectionCatalog.
#pragma once

#include "core/run_state.h"

// Results of ReadScanLog besides 0 (the driver prints them).
constexpr int kLogCannotOpen = -10;
constexpr int kLogTooManyProjections = 1;
constexpr int kLogBadLine = 3;
constexpr int kLogTooManyLines = 4;
constexpr int kLogTotalTooSmall = 5;
constexpr int kLogWalkMismatch = 6;

// Reads output.log from the current directory into run.catalog.
int ReadScanLog(RunState& run);

// Same, from any path (the name in messages stays "output.log").
int ReadScanLogFrom(RunState& run, const char* path);

// The log's counts line, as the read prints it to run.console_err: for a
// run that says it after a quiet read of the log.
void PrintScanCounts(const ProjectionCatalog& catalog, FILE* out);

// The coordinate of image n: coord by image number, 0 where the log wrote
// nothing, including numbers outside the catalog.
double CoordOf(const RunState& run, int n);

// Number of projections the walk over i0_list yields.
long long CountWalkProjections(const ProjectionCatalog& catalog);
