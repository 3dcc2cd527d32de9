// Run statistics, the timing line and the summary file sino.tmp.
#pragma once

#include "core/run_state.h"

// Seconds of process time.
double ReadRunTimer();

// Stores the timer start in the run state.
void StartRunTimer(RunState& run);

// Prints TA mean, TASD and the timing line, writes sino.tmp (the centre on
// line 4 by the program's rule) and returns 0, or 1 when sino.tmp cannot be
// opened or written. dark_width is the width of the dark image's header.
int WriteRunSummary(RunState& run, int dark_width);
