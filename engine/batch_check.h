// sinobatch --check: what a run with these options would do, said before
// anything is written (a cluster script runs it before it queues the tasks).
#pragma once

#include "engine/batch_options.h"
#include "engine/batch_scan.h"
#include "engine/layer_output.h"

// Prints, after the plan's line, the scan's size, this task's share, the
// memory bound and where it came from, the output's own lines (a
// reconstruction's), and the files the run would write: the output's, then
// the log.
void PrintCheck(const BatchOptions& options, const BatchScan& scan, const RunOutput& output);
