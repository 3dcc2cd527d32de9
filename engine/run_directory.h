// The directories of a run of sinobatch or sinorecon: the scan's, named by
// --scan, and the --output-dir it writes in, made when missing.
#pragma once

#include <string>
#include <vector>

#include "engine/batch_options.h"

// --scan DIR: the run reads the scan in DIR from wherever it is started.
// The names the user gave stay relative to the directory he is in: with
// --output-dir that directory is made absolute (the names under it follow
// it); without, each of `given_names` (--log, --output, ... as given; null for one
// not given) is.
// Defaults stay relative and so lie in the scan directory, as in a run
// started there.
void NamesFromHere(std::string& output_dir, const std::vector<std::string*>& given_names);

// Moves the process into the scan directory, after NamesFromHere and before
// anything is read; every name of the scan and every message is then that
// of a run started there. kBatchDone, or the status after the refusal.
int EnterScan(const char* program, const std::string& scan);

// Makes options.output_dir when it is missing (not for a check, which makes
// nothing) and says "PROGRAM: created DIR" unless quiet. kBatchDone, or the
// status after the refusal.
int MakeRunDirectory(const char* program, const BatchOptions& options);
