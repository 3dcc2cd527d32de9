// Plain words after the lines a failed step prints: the file concerned, the
// system's reason where there is one, and what to do. Printed on standard
// error, only where the run asks for them (run.explain_failures), and never
// on a successful run.
#pragma once

#include <string>

#include "core/run_state.h"

// output.log could not be read; code is ReadScanLog's result.
void AdviseLogFailure(const RunState& run, int code);

// Why output.log of the current directory cannot be opened, and what to do,
// in a line: missing (`directory` names where it was looked for), a
// directory, or unreadable.
std::string LogOpenAdvice(const std::string& directory);

// sinoblock could not open `name` while opening the series.
void AdviseImageOpenFailure(const RunState& run, const char* name);

// The dark row could not be read.
void AdviseDarkFailure(const RunState& run);

// The advice on image `number` of the walk, which could not be read (result:
// the reader's code or kWidthMismatch); "" where the run asks for none.
std::string WalkFailureAdvice(const RunState& run, int number, int result);

// The sinogram file or sino.tmp could not be written (run.failed_output).
void AdviseOutputFailure(const RunState& run);

// The advice on image `number`, the index-th (0 to 3) of the centre
// estimate's four, which could not be read; run_ends: sinoblock stops without
// a centre. "" where the run asks for none.
std::string CentreFailureAdvice(const RunState& run, int number, int index, bool run_ends);

// Prints advice made above (nothing for ""), after the failure lines.
void SayAdvice(const std::string& lines);
